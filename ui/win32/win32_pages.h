#pragma once
// The pages of the Windows window, child dialogs of the tab control built
// on templates 102 and 133 (the Gateways page has a file of its own). They draw and report; what
// they decide comes from the window rules and the collector.
#include <windows.h>
// after <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/interfaces.h"
#include "window_rules/gateways_table.h"
#include "window_rules/page_refresh.h"
#include "window_rules/trace_boxes.h"

namespace stowline {

class CCollector;
namespace platform {
class IMessageBoxes;
}

// A child dialog of the tab control.
class CWin32Page {
  public:
    virtual ~CWin32Page();
    bool Create(HWND tab, int templateId);
    HWND Hwnd() const { return hwnd_; }
    HWND Item(int id) const { return ::GetDlgItem(hwnd_, id); }
    // The page's size now is the one its template's rectangles are for: the
    // window calls it once it has placed the pages at the window's own
    // template size.
    void TakeSizeAsDesign();

  protected:
    // true when the message was handled; the result goes into *result.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) = 0;
    // The page is dw pixels wider than its template (never narrower) and dh
    // higher (lower, below 0, on a small screen): the controls at their
    // template rectangles are moved from there.
    virtual void Layout(int /*dw*/, int /*dh*/) {}
    // Every control with its rectangle in the template, in pixels of the page.
    const std::vector<std::pair<HWND, RECT>>& DesignRects() const { return designRects_; }
    RECT DesignRect(int id) const;
    // Moves a control to its template rectangle moved by (dx, dy) and grown by (gw, gh).
    static void Place(HWND control, const RECT& design, int dx, int dy, int gw, int gh);
    void PlaceFromDesign(int id, int dx, int dy, int gw, int gh) const;
    int UnitsX(int units) const;
    int UnitsY(int units) const;
    HWND hwnd_ = nullptr;

  private:
    static INT_PTR CALLBACK DialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);
    void RememberDesign();
    void OnSize();

    SIZE designSize_{};
    std::vector<std::pair<HWND, RECT>> designRects_;
};

// A page refreshed only while shown: its showing and hiding and its refresh
// timer told to refresh. True for the timer's message (handled); a page's
// showing is passed on to the dialog as well.
bool TellRefreshWhileShown(CRefreshWhileShown& refresh, UINT_PTR timer, UINT message,
                           WPARAM wParam);

// "SaveOption" (102): the backup folder and the two recording options.
class CWin32SetupPage : public CWin32Page {
  public:
    // The folder chooser; returns "" on cancel.
    using FolderChooser = std::function<std::string(HWND owner)>;
    CWin32SetupPage(CCollector& core, FolderChooser chooseFolder);
    // IFileDialog in folder mode, starting at the desktop, titled "Select Folder".
    static std::string ChooseFolderWithDialog(HWND owner);

  private:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void OnBrowseFolder();

    CCollector& core_;
    FolderChooser chooseFolder_;
};

// "Debug" (133): the four trace boxes (edit controls, whose own length counts
// a line break as two characters, as the emptying rule counts), the received
// command and the RTU list.
class CWin32DebugPage : public CWin32Page, public IMonitorView, private ITraceBoxView {
  public:
    CWin32DebugPage(CCollector& core, platform::IMessageBoxes& boxes);

    static constexpr UINT_PTR kFlushTimer = 1;  // on the page
    // The resource id of a control the protocol writes (a MonitorControl).
    static int ControlOf(int control);
    // A trace box's text as the protocol wrote it (what waits, put in first).
    std::string BoxText(int boxId);
    // Puts what waits into the boxes now.
    void FlushBoxes();
    // true: controls to the protocol's bound fields; false: the reverse.
    void DoDataExchange(bool saveAndValidate);

    // IMonitorView
    std::size_t BoxLength(int boxId) override;
    void BoxClear(int boxId) override;
    void BoxCaretToEnd(int boxId) override;
    void BoxAppend(int boxId, const std::string& text) override;
    void SetLabelText(int labelId, const std::string& text) override;
    void AppendRtuItem(const std::string& gatewayId) override;
    void RefreshControls(int commandIndex, int rtuIndex, int displayTime) override;
    // The trace tools: Pause (the boxes stand still, the trace goes on
    // collecting), Clear, and Save of the four boxes into one text file.
    using FileChooser = std::function<std::wstring(HWND owner)>;
    void SetTraceFileChooser(FileChooser choose) { chooseTraceFile_ = std::move(choose); }
    void SetPaused(bool paused);
    bool Paused() const { return traces_.Paused(); }
    bool SaveTraces(const std::wstring& path, std::string* error);
    // The trace boxes show that gateway's traffic only ("" all), as the
    // Follow choice does.
    void Follow(const std::string& gatewayId);
    const std::string& Followed() const { return traces_.Followed(); }
    void SetTraceSource(const std::string& gatewayId) override {
        traces_.SetTraceSource(gatewayId);
    }
    bool ShowsTrace(const std::string& gatewayId) override { return traces_.ShowsTrace(gatewayId); }

  private:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    HWND Box(int boxId) const;
    // ITraceBoxView
    std::size_t ShownLength(int boxId) override;
    void PutAtEnd(int boxId, const std::string& trace, bool caretToEnd) override;
    void EmptyBox(int boxId) override;
    bool PageShown() const override { return hwnd_ != nullptr && ::IsWindowVisible(hwnd_); }
    void StartFlushTimer(int ms) override;
    void StopFlushTimer() override;

    void Layout(int dw, int dh) override;
    void OnFollowChosen();
    void OnSaveClicked();

    CCollector& core_;
    platform::IMessageBoxes& boxes_;
    CTraceBoxes traces_{*this};
    CFollowChoices followChoices_;
    FileChooser chooseTraceFile_;
};

}  // namespace stowline
