#include "ui/stw_setup_dlg.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

#include "settings/lang_ini.h"
#include "window_rules/setup_actions.h"

namespace stowline {

namespace {

std::string ChooseFolderWithDialog(QWidget* owner) {
    QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (start.isEmpty() || !QDir(start).exists()) {
        start = QDir::homePath();
    }
    QString dir = QFileDialog::getExistingDirectory(owner, QStringLiteral("Select Folder"), start);
    return dir.toStdString();
}

}  // namespace

CStwSetupDlg::CStwSetupDlg(ISetupPageHost& host)
    : chooseFolder(ChooseFolderWithDialog),
      host_(host),
      tpl_(this, TemplateFont(QStringLiteral("MS Shell Dlg"))) {
    setFont(TemplateFont(QStringLiteral("MS Shell Dlg")));
    resize(tpl_.Units().Map(0, 0, 426, 295).size());
    tpl_.Label(kBackupLabel, QStringLiteral("Backup"), 6, 10, 26, 10, DialogTemplate::kRight);
    tpl_.Label(kFolderLabel, QStringLiteral("Folder:"), 11, 20, 21, 10, DialogTemplate::kRight);
    // Shows the folder; only "..." changes it. Read-only still lets the path
    // be selected and copied.
    tpl_.LineEdit(kFolderEdit, 37, 13, 121, 13)->setReadOnly(true);
    auto* browse = tpl_.Button(kBrowseButton, QStringLiteral("..."), 161, 12, 28, 14);
    auto* bySensor = tpl_.CheckBox(kBySensorCheck, QStringLiteral(" Save separately by sensor"), 17,
                                   45, 124, 11);
    auto* unixBox =
        tpl_.CheckBox(kUnixTimeCheck, QStringLiteral(" Save as unix time format"), 17, 60, 127, 9);
    tpl_.GroupBox(QStringLiteral("Save Option"), 9, 33, 149, 43);
    tpl_.FinishGroupBoxes();

    QObject::connect(browse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    QObject::connect(bySensor, &QCheckBox::clicked, this, [this] { OnBySensorClicked(); });
    QObject::connect(unixBox, &QCheckBox::clicked, this, [this] { OnUnixTimeClicked(); });
}

CStwSetupDlg::~CStwSetupDlg() = default;

void CStwSetupDlg::Create(QWidget* parent) {
    setParent(parent);
    OnInitDialog();
}

bool CStwSetupDlg::OnInitDialog() {
    DoDataExchange(false);
    tpl_.Get<QLineEdit>(kFolderEdit)->setText(QString::fromStdString(host_.BackupFolder()));
    return true;
}

void CStwSetupDlg::DoDataExchange(bool saveAndValidate) {
    auto* bySensor = tpl_.Get<QCheckBox>(kBySensorCheck);
    auto* unixBox = tpl_.Get<QCheckBox>(kUnixTimeCheck);
    RecordingOptions& options = host_.Options();
    if (saveAndValidate) {
        options.saveBySensors = bySensor->isChecked() ? 1 : 0;
        options.saveAsUnixFormat = unixBox->isChecked() ? 1 : 0;
    } else {
        bySensor->setChecked(options.saveBySensors != 0);
        unixBox->setChecked(options.saveAsUnixFormat != 0);
    }
}

void CStwSetupDlg::OnBrowseFolder() {
    const std::string folder =
        BackupFolderFromChoice(chooseFolder ? chooseFolder(this) : std::string(), '/');
    if (folder.empty()) {
        return;
    }
    host_.SetBackupFolder(folder);
    StoreBackupFolder(host_.Settings(), folder);
    tpl_.Get<QLineEdit>(kFolderEdit)->setText(QString::fromStdString(folder));
}

void CStwSetupDlg::OnBySensorClicked() {
    ToggleSetting(host_.Settings(), host_.Options().saveBySensors, "SaveBySensors");
}
void CStwSetupDlg::OnUnixTimeClicked() {
    ToggleSetting(host_.Settings(), host_.Options().saveAsUnixFormat, "SaveAsUnixFormat");
}

}  // namespace stowline
