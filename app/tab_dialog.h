#pragma once
// The main window (template 132): indicators, host address, Port box, start-up
// registration, the "Connected Gateway" labels and the tab control with the
// pages. It composes the collector and is the window the server and the
// recorder report to.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/collector.h"
#include "net/gateway_server.h"
#include "net/server_window.h"
#include "platform/message_box.h"
#include "settings/lang_ini.h"
#include "ui/dialog_template.h"
#include "ui/latency_probe.h"
#include "ui/message_boxes.h"
#include "ui/stw_setup_dlg.h"
#include "ui/window_timers.h"
#include "window_rules/close_question.h"
#include "window_rules/event_log.h"
#include "window_rules/gateway_names.h"
#include "window_rules/gateways_table.h"
#include "window_rules/indicators.h"
#include "window_rules/notices.h"
#include "window_rules/port_box.h"

class QAction;
class QGroupBox;
class QLabel;
class QScrollArea;
class QTimer;

namespace stowline {

namespace platform {
class CPortClaim;
class QtEventLoop;
}  // namespace platform
class CMyTabCtrl;
class CPictureEx;

struct TabDialogOptions {
    std::string programFolder;  // "" = the executable's folder
    std::string programPath;    // "" = the executable; what start-up registration names
    platform::IMessageBoxes* boxes = nullptr;  // nullptr = real message boxes
};

class CTabDialog : public QDialog,
                   public IServerWindow,
                   public ICollectorHost,
                   public ISetupPageHost,
                   private IIndicatorView {
  public:
    enum Id {
        kTabControl = 1028,
        kNetworkPicture = 1037,
        kLogoPicture = 1057,
        kTxLed = 1077,
        kRxLed = 1078,
        kHostAddress = 1076,
        kPortBox = 1020,
        kRegStartupCheck = 1079,
        kGatewayLabel0 = 1080,
        kPortNote = 1103,  // beyond the template: why the Port box's text waits
    };
    // Template 132: the window and the tab control, in dialog units.
    static constexpr int kDesignWidth = 447, kDesignHeight = 389;
    static constexpr int kTabX = 7, kTabY = 84, kTabWidth = 433, kTabHeight = 298;
    static constexpr int kGatewaysPage = 2;  // the tab's index
    static constexpr int kEventsPage = 3;
    static constexpr int kRxLedTimer = CIndicators::kRxLedTimer;
    static constexpr unsigned kWmUser = 0x0400;
    static constexpr int kAboutCommand = 16;
    static const char* const kAboutItemText;  // string 101

    explicit CTabDialog(TabDialogOptions options = {});
    ~CTabDialog() override;

    // The start-up in its fixed order; call once before showing the window.
    bool OnInitDialog();
    // true: controls to bound members; false: members to controls.
    void DoDataExchange(bool saveAndValidate);

    // Window messages: WM_USER+1..+5 go to the server, WM_USER+7 ends the
    // program like OK and returns 1.
    long SendMessage(unsigned message, std::uintptr_t wParam, void* lParam);
    void OnOK();
    void OnSysCommand(int command);
    void ShowAbout();

    // IServerWindow
    void SetNetworkPicture(std::uint8_t value) override;
    void SetRxLed(std::uint8_t value) override;
    std::string GatewayLabel(int index) override;
    void SetGatewayLabel(int index, const std::string& text) override;
    std::string PortBoxText() override;
    void ShowMessage(const std::string& text) override;

    // ICollectorHost
    void ReportFileError(const std::string& path, const std::string& reason) override;

    // ISetupPageHost
    std::string BackupFolder() const override { return core_->BackupFolder(); }
    void SetBackupFolder(const std::string& folder) override { core_->SetBackupFolder(folder); }
    CLangIni& Settings() override { return core_->Settings(); }
    RecordingOptions& Options() override { return core_->Options(); }

    // Handlers of the start-up registration check box and the Port box
    // (every change; Enter or focus-out offers the text as the port).
    void OnRegStartupClicked();
    void OnPortChanged();
    void OnPortApplied();
    // The line beside the Port box: the port listened on, and why a text
    // was not taken, that a taken port waits, or why listening fails.
    void UpdatePortNote();
    ListenerState Listener() const;

    // Before the first show: the design size where the screen allows, else the
    // room the screen has; centred on its screen with room for the window
    // manager's title bar above it.
    void CentreOnScreen();
    // The scroll area holding the controls, and the design size of the window.
    QScrollArea* ScrollArea() const { return scroll_; }
    QSize DesignSize() const;

    // Puts the host address into label 1076, whole, with a tooltip.
    void ShowHostAddress(const QString& address);

    QWidget* GetDlgItem(int id) const { return tpl_.Item(id); }
    CMyTabCtrl& TabCtrl() { return *tab_; }
    CGatewayServer& Server() { return core_->Server(); }
    CCollector& Collector() { return *core_; }
    const CReadingsStore& Readings() const { return readings_; }
    const CEventLog& Events() const { return eventLog_; }
    CPictureEx& Picture(int id) const;
    // Loads an image of the program folder into a picture control and draws it.
    bool ShowPicture(int id, const char* fileName) override;
    const std::string& ProgramFolderText() const { return programFolder_; }
    int RegStartupFlag() const { return regStartup_; }
    const std::string& PortTextMember() const { return portText_; }
    bool TimerActive(int id) const override;
    QAction* AboutAction() const { return aboutAction_; }

    // The count of silent gateways and of file errors in the title and on the
    // Gateways tab while there are any, so that they are seen from any page.
    void UpdateAttention();
    // "Clear file errors": the window's count to 0 (the metrics keep theirs),
    // and the next failure opens the error box again.
    void AcknowledgeFileErrors();
    static constexpr int kAttentionMs = CGatewaysTable::kAttentionMs;

    // The benchmark: counts the frame handling and the Debug page's part of it.
    void EnableTiming(UiTiming* timing);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    // Times the hand-over of each block to the Debug page object.
    class TimedProcessor : public IFrameProcessor {
      public:
        IFrameProcessor* inner = nullptr;
        UiTiming* timing = nullptr;
        void ProcessReceivedFrame(int id, const std::uint8_t* bytes, int count) override {
            ScopedNs t(&timing->frameNs, &timing->frames);
            inner->ProcessReceivedFrame(id, bytes, count);
        }
        void ConnectionClosed(int id) override { inner->ConnectionClosed(id); }
        bool WaitsForQuiet(int id) override { return inner->WaitsForQuiet(id); }
        void ConnectionQuiet(int id) override { inner->ConnectionQuiet(id); }
    };

    // IIndicatorView
    void SetTimer(int id, int ms) override;
    void ShowIndicatorBox(const char* text) override;
    std::int64_t NowMs() const override;

    void KillTimer(int id);
    void OnTimer(int id);

    TabDialogOptions options_;
    QtMessageBoxes qtBoxes_;
    platform::IMessageBoxes* boxes_;
    // The template's controls sit on a canvas of at least the design size in
    // a scroll area: a larger window grows the tab control and its pages, a
    // smaller one (a small or scaled screen) scrolls.
    QScrollArea* scroll_;
    QWidget* canvas_;
    QTimer* attentionTimer_;
    DialogTemplate tpl_;
    std::unique_ptr<platform::QtEventLoop> loop_;
    CReadingsStore readings_;  // what the Gateways page's readings pane shows
    CEventLog eventLog_;       // what the Events page lists; outlives the core
    CGatewayNames names_;      // Setup.ini's [names], read at start
    std::unique_ptr<CCollector> core_;
    CMyTabCtrl* tab_ = nullptr;
    std::map<int, CPictureEx*> pictures_;
    CWindowTimers timers_{this, [this](int id) { OnTimer(id); }};
    QAction* aboutAction_ = nullptr;
    QLabel* ipLabel_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QGroupBox* gatewayGroup_ = nullptr;
    TimedProcessor timedProcessor_;

    std::string programFolder_;
    std::string programPath_;
    int regStartup_ = 0;
    std::string portText_;
    CPortBox portBox_;
    CFullTableNotice fullTable_;
    CFileErrorCount fileErrorCount_;
    std::unique_ptr<platform::CPortClaim> portClaim_;
    bool initialised_ = false;
    CCloseRequest closeRequest_;
    CIndicators indicators_{*this};
};

}  // namespace stowline
