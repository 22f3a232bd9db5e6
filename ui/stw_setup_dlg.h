#pragma once
// The "SaveOption" page (template 102): the backup folder and the two
// recording options, each change written to Setup.ini at once. The page also
// hosts the server's two timers, 10000 (100 ms) and 10001 (1000 ms).
#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "protocol/interfaces.h"
#include "ui/dialog_template.h"
#include "ui/window_timers.h"

namespace stowline {

class CLangIni;

// What the page reaches on the main window.
class ISetupPageHost {
  public:
    virtual ~ISetupPageHost() = default;
    virtual std::string BackupFolder() const = 0;
    virtual void SetBackupFolder(const std::string& folder) = 0;
    virtual CLangIni& Settings() = 0;
    // The bodies of the page's timers (the connection server's work).
    virtual void OnPageTimer(int timerId) = 0;
};

class CStwSetupDlg : public QWidget, public IRecordingOptions {
  public:
    enum Id {
        kBackupLabel = 1004,
        kFolderLabel = 1005,
        kFolderEdit = 1007,
        kBrowseButton = 1010,
        kBySensorCheck = 1086,
        kUnixTimeCheck = 1089,
    };
    static constexpr int kLinkTimer = 10000;    // 100 ms, network picture
    static constexpr int kListenTimer = 10001;  // 1000 ms, listening socket

    explicit CStwSetupDlg(ISetupPageHost& host);
    ~CStwSetupDlg() override;

    // Window creation: child of the tab control, then OnInitDialog.
    void Create(QWidget* parent);
    bool OnInitDialog();
    void DoDataExchange(bool saveAndValidate);

    // IRecordingOptions
    int SaveBySensors() override { return perSensor; }
    int SaveAsUnixFormat() override { return unixTime; }

    QWidget* GetDlgItem(int id) const { return tpl_.Item(id); }
    const DialogTemplate& Template() const { return tpl_; }

    // Handlers.
    void OnBrowseFolder();
    void OnBySensorClicked();
    void OnUnixTimeClicked();

    // One-shot timers by id: setting restarts, killing stops.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool TimerActive(int id) const;

    // The folder chooser; returns "" on cancel. QFileDialog by default.
    std::function<std::string(QWidget* owner)> chooseFolder;

    // Bound fields, set by the main window from the settings before creation.
    int perSensor = 0;
    int unixTime = 0;

  private:
    void ToggleFlag(int& flag, const char* key);
    void OnTimer(int id);

    ISetupPageHost& host_;
    DialogTemplate tpl_;
    CWindowTimers timers_{this, [this](int id) { OnTimer(id); }};
};

}  // namespace stowline
