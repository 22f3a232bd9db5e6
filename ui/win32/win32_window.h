#pragma once
// The main window on Windows (template 132): indicators, host address, Port
// box, start-up registration, the "Connected Gateway" labels and the tab
// control with its three pages, composing the collector. It draws and
// reports events; what it decides comes from the window rules.
#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/collector.h"
#include "platform/message_box.h"
#include "platform/window_event_loop.h"
#include "ui/win32/win32_boxes.h"
#include "ui/win32/win32_events_page.h"
#include "ui/win32/win32_gateways_page.h"
#include "ui/win32/win32_pages.h"
#include "ui/win32/win32_picture.h"
#include "window_rules/close_question.h"
#include "window_rules/indicators.h"
#include "window_rules/notices.h"
#include "window_rules/port_box.h"

namespace stowline {

namespace platform {
class CPortClaim;
}

struct Win32WindowOptions {
    std::string programFolder;                    // "" = the executable's folder
    std::string programPath;                      // "" = the executable: what the Run key names
    platform::IMessageBoxes* boxes = nullptr;     // nullptr = real message boxes
    CWin32SetupPage::FolderChooser chooseFolder;  // nullptr = the folder dialog
    CWin32GatewaysPage::FileChooser chooseExportFile;  // nullptr = the Save As dialog
    CWin32DebugPage::FileChooser chooseTraceFile;      // nullptr = the Save As dialog
};

class CWin32TabDialog : public IServerWindow, public ICollectorHost, private IIndicatorView {
  public:
    static constexpr int kAboutCommand = 16;  // the system menu item, low four bits clear
    static constexpr UINT kWmUser = WM_USER;
    static constexpr UINT kEndMessage = WM_USER + 7;
    static constexpr int kPageCount = 4;
    static constexpr int kGatewaysPage = 2;
    static constexpr int kEventsPage = 3;
    // Template 132's size in dialog units.
    static constexpr int kDesignWidth = 447, kDesignHeight = 389;
    static constexpr UINT_PTR kAttentionTimer = 2;  // the counts in the title and on the tab

    explicit CWin32TabDialog(Win32WindowOptions options = {});
    ~CWin32TabDialog() override;
    CWin32TabDialog(const CWin32TabDialog&) = delete;
    CWin32TabDialog& operator=(const CWin32TabDialog&) = delete;

    // Creates the window from its template and runs the start-up; false when
    // the template could not be made into a window.
    bool Create();
    // The message loop until the window has closed.
    int Run();
    // A stop request readable on fd (the session's end, an installer) ends the
    // window without the close question: it loses nothing, the frame at hand
    // is finished and the files are closed.
    void EndOnStopRequest(int fd);
    bool Closed() const { return hwnd_ == nullptr; }
    // Gives a keyboard message to the window's dialogs; false when none took it.
    bool PreTranslate(MSG& msg);

    HWND Hwnd() const { return hwnd_; }
    HWND Item(int id) const { return ::GetDlgItem(hwnd_, id); }
    HWND PageWindow(int i) const;
    CWin32SetupPage& SetupPage() { return *setup_; }
    CWin32DebugPage& DebugPage() { return *debug_; }
    CWin32GatewaysPage& GatewaysPage() { return *gateways_; }
    CWin32EventsPage& EventsPage() { return *events_; }
    const CEventLog& Events() const { return eventLog_; }
    CCollector& Core() { return *core_; }
    CWin32Picture& Picture(int id) { return pictures_.at(id); }
    bool TimerActive(int id) const override { return activeTimers_.count(id) != 0; }
    int CurrentPage() const { return currentPage_; }
    int RegStartupFlag() const { return regStartup_; }
    const std::string& PortTextMember() const { return portText_; }
    // What the line under the Port box says ("" when nothing).
    std::string PortNote() const;
    const CReadingsStore& Readings() const { return readings_; }
    // The counts of silent gateways and file errors into the title and onto
    // the Gateways tab, as the timer does every second.
    void UpdateAttention();
    std::wstring TabText(int i) const;
    const std::string& ProgramFolderText() const { return programFolder_; }
    // "Clear file errors": the window's count to 0 (the metrics keep theirs),
    // and the next failure opens the error box again.
    void AcknowledgeFileErrors();
    // Shows page i as a click on its tab does.
    void SelectPage(int i);
    // Ctrl+Tab, Ctrl+PgDn (step 1) and Ctrl+Shift+Tab, Ctrl+PgUp (-1), from any control.
    void SelectNextPage(int step);

    // IServerWindow
    void SetNetworkPicture(std::uint8_t value) override { indicators_.SetNetworkPicture(value); }
    void SetRxLed(std::uint8_t value) override { indicators_.SetRxLed(value); }
    std::string GatewayLabel(int index) override;
    void SetGatewayLabel(int index, const std::string& text) override;
    std::string PortBoxText() override;
    void ShowMessage(const std::string& text) override;

    // ICollectorHost
    void ReportFileError(const std::string& path, const std::string& reason) override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK AboutProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    void OnClose();
    void OnPortChanged();
    void OnPortOffered();
    ListenerState Listener() const;
    void UpdatePortNote();
    void ShowAbout();
    void PlacePages();
    void OnSize();
    void FitIntoWorkArea();
    bool PageKey(const MSG& msg);
    bool TabKey(const MSG& msg);
    void DrawTab(const DRAWITEMSTRUCT& item);
    // WM_SYSCOLORCHANGE: passed on to every control, all drawn again.
    void FollowSystemColours(WPARAM wParam, LPARAM lParam);
    void End();

    // IIndicatorView
    bool ShowPicture(int controlId, const char* fileName) override;
    void SetTimer(int timerId, int ms) override;
    void ShowIndicatorBox(const char* text) override { boxes_->ShowMessage(text); }
    std::int64_t NowMs() const override;

    Win32WindowOptions options_;
    CGdiPlusSession gdiPlus_;
    CWin32MessageBoxes win32Boxes_;
    platform::IMessageBoxes* boxes_;
    platform::WindowEventLoop loop_;
    CReadingsStore readings_;  // what the Gateways page's readings pane shows
    std::unique_ptr<CCollector> core_;
    std::unique_ptr<CWin32SetupPage> setup_;
    std::unique_ptr<CWin32DebugPage> debug_;
    std::unique_ptr<CWin32GatewaysPage> gateways_;
    CEventLog eventLog_;  // what the Events page lists; outlives the core's listener
    std::unique_ptr<CWin32EventsPage> events_;
    std::map<int, CWin32Picture> pictures_;
    std::set<int> activeTimers_;
    CIndicators indicators_{*this};
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    HICON smallIcon_ = nullptr;
    std::string programFolder_;
    std::string programPath_;
    std::string portText_;  // the text taken as the port
    std::string portNote_;  // the line under the Port box
    SIZE designSize_{};     // the window at its template size: the least it may be
    SIZE designClient_{};   // its client area
    RECT tabDesign_{};      // the tab control at that size
    std::wstring lastGoodPort_;
    DWORD lastGoodPortSelection_ = 0;
    int regStartup_ = 0;
    int currentPage_ = 0;
    bool settingPortBox_ = false;
    CCloseRequest closeRequest_;
    CPortBox portBox_;
    std::unique_ptr<platform::CPortClaim> portClaim_;
    CFullTableNotice fullTable_;
    CFileErrorCount fileErrorCount_;
    bool ended_ = false;
};

}  // namespace stowline
