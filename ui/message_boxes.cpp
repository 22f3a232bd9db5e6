#include "ui/message_boxes.h"

#include <QMessageBox>

#include "platform/clock.h"

#include "ui/dialog_template.h"

namespace stowline {

namespace {

QMessageBox::Icon ToQt(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Information:
            return QMessageBox::Information;
        case platform::MessageIcon::Warning:
            return QMessageBox::Warning;
        case platform::MessageIcon::Critical:
            return QMessageBox::Critical;
        case platform::MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox* QtMessageBoxes::FileErrorBox() const {
    return fileErrorBox_.data();
}

void QtMessageBoxes::UseWindowFont(QMessageBox& box) const {
    UseModalFrame(&box);
    box.setFont(owner_ ? owner_->font() : TemplateFont(QStringLiteral("Microsoft Sans Serif")));
}

void QtMessageBoxes::ShowMessage(const std::string& text, platform::MessageIcon icon) {
    QMessageBox box(ToQt(icon), QStringLiteral("Stowline"), QString::fromStdString(text),
                    QMessageBox::Ok, owner_.data());
    box.setTextFormat(Qt::PlainText);
    UseWindowFont(box);
    box.exec();
}

bool QtMessageBoxes::AskYesNo(const std::string& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Stowline"), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, owner_.data());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    UseWindowFont(box);
    return box.exec() == QMessageBox::Yes;
}

QMessageBox* QtMessageBoxes::OpenModeless(QMessageBox::Icon icon, const QString& text) {
    auto* box =
        new QMessageBox(icon, QStringLiteral("Stowline"), text, QMessageBox::Ok, owner_.data());
    box->setTextFormat(Qt::PlainText);
    UseWindowFont(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}

void QtMessageBoxes::ShowFileError(const std::string& path, const std::string& reason) {
    const bool open = fileErrorBox_ && fileErrorBox_->isVisible();
    switch (fileErrors_.Add(path, reason, platform::SteadyMillis(), open)) {
        case CFileErrorEpisode::Box::kOpen:
            if (open) {
                fileErrorBox_->setText(QString::fromStdString(fileErrors_.Text()));
            } else {
                fileErrorBox_ =
                    OpenModeless(QMessageBox::Critical, QString::fromStdString(fileErrors_.Text()));
            }
            return;
        case CFileErrorEpisode::Box::kUpdate:
            fileErrorBox_->setText(QString::fromStdString(fileErrors_.Text()));
            return;
        case CFileErrorEpisode::Box::kNone:
            return;
    }
}

void QtMessageBoxes::ShowNotice(const std::string& text) {
    if (noticeBox_ && noticeBox_->isVisible()) {
        return;
    }
    noticeBox_ = OpenModeless(QMessageBox::NoIcon, QString::fromStdString(text));
}

}  // namespace stowline
