#pragma once
// The "SaveOption" page (template 102): the backup folder and the two
// recording options, each change written to Setup.ini at once.
#include <QWidget>
#include <functional>
#include <string>

#include "core/recording_options.h"
#include "ui/dialog_template.h"

namespace stowline {

class CLangIni;

// What the page reaches on the main window.
class ISetupPageHost {
  public:
    virtual ~ISetupPageHost() = default;
    virtual std::string BackupFolder() const = 0;
    virtual void SetBackupFolder(const std::string& folder) = 0;
    virtual CLangIni& Settings() = 0;
    // The options the recorder reads at each frame.
    virtual RecordingOptions& Options() = 0;
};

class CStwSetupDlg : public QWidget {
  public:
    enum Id {
        kBackupLabel = 1004,
        kFolderLabel = 1005,
        kFolderEdit = 1007,
        kBrowseButton = 1010,
        kBySensorCheck = 1086,
        kUnixTimeCheck = 1089,
    };
    explicit CStwSetupDlg(ISetupPageHost& host);
    ~CStwSetupDlg() override;

    // Window creation: child of the tab control, then OnInitDialog.
    void Create(QWidget* parent);
    bool OnInitDialog();
    void DoDataExchange(bool saveAndValidate);

    QWidget* GetDlgItem(int id) const { return tpl_.Item(id); }
    const DialogTemplate& Template() const { return tpl_; }

    // Handlers.
    void OnBrowseFolder();
    void OnBySensorClicked();
    void OnUnixTimeClicked();

    // The folder chooser; returns "" on cancel. QFileDialog by default.
    std::function<std::string(QWidget* owner)> chooseFolder;

  private:
    ISetupPageHost& host_;
    DialogTemplate tpl_;
};

}  // namespace stowline
