#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

namespace stowline {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent), tpl_(this, TemplateFont(QStringLiteral("MS Shell Dlg"))) {
    setFont(TemplateFont(QStringLiteral("MS Shell Dlg")));
    setWindowTitle(QStringLiteral("Stowline"));
    UseModalFrame(this);
    setFixedSize(tpl_.Units().Map(0, 0, 170, 62).size());
    tpl_.Label(kVersionTitle, QStringLiteral("Version : "), 42, 14, 31, 8);
    tpl_.Label(kVersionText, QString(), 75, 15, 58, 11);
    auto* ok = tpl_.Button(1 /* IDOK */, QStringLiteral("OK"), 113, 41, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    OnInitDialog();
}

bool CAboutDlg::OnInitDialog() {
    tpl_.Get<QLabel>(kVersionText)->setText(QString::fromLatin1(kVersion));
    return true;
}

}  // namespace stowline
