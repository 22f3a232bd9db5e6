#pragma once
// The three pages of the Windows window, child dialogs of the tab control
// built on templates 102, 133 and 134. They draw and report; what they
// decide comes from the window rules and the collector.
#include <windows.h>
// after <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/interfaces.h"
#include "window_rules/gateways_table.h"
#include "window_rules/gateways_view.h"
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

  protected:
    // true when the message was handled; the result goes into *result.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) = 0;
    HWND hwnd_ = nullptr;

  private:
    static INT_PTR CALLBACK DialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);
};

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
    void SetTraceSource(const std::string& gatewayId) override {
        traces_.SetTraceSource(gatewayId);
    }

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

    CCollector& core_;
    platform::IMessageBoxes& boxes_;
    CTraceBoxes traces_{*this};
};

// "Gateways" (134): the open connections in a report list, sorted by the
// column last clicked, silent gateways on their own fill; refreshed only
// while shown.
class CWin32GatewaysPage : public CWin32Page, private IPageRefreshView {
  public:
    static constexpr UINT_PTR kRefreshTimer = 1;  // on the page

    CWin32GatewaysPage(CCollector& core, int staleMinutes);
    const CGatewaysTable& Table() const { return table_; }
    bool Refreshing() const { return refresh_.Refreshing(); }
    // The table row shown at list position i.
    int RowAt(int i) const { return order_[static_cast<std::size_t>(i)]; }
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }
    void SortBy(int column);
    // IPageRefreshView
    void Refresh() override;

  private:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void StartRefreshTimer(int ms) override;
    void StopRefreshTimer() override;
    void AddColumns();
    void Sort();
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* cd);

    CCollector& core_;
    int staleMinutes_;
    CGatewaysTable table_;
    CRefreshWhileShown refresh_{*this, CGatewaysTable::kRefreshMs};
    std::vector<int> order_;
    int sortColumn_ = CGatewaysTable::kGateway;
    bool ascending_ = true;
};

}  // namespace stowline
