#pragma once
// The Windows window's "Gateways" page (template 134): every open connection
// and the gateways that have left (greyed) in a report list, silent ones on
// their own fill; a line of totals; a filter by ID or address, a state
// choice, an order and an export; under it the chosen gateway's latest
// readings and a plot of one sensor. Refreshed only while shown. What it
// decides comes from the window rules.
#include <windows.h>
// after <windows.h>
#include <commctrl.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/win32/win32_pages.h"
#include "window_rules/gateways_table.h"
#include "window_rules/gateways_view.h"
#include "window_rules/notices.h"
#include "window_rules/page_refresh.h"
#include "window_rules/readings_view.h"

namespace Gdiplus {
class Graphics;
class Font;
}  // namespace Gdiplus

namespace stowline {

class CCollector;
class CReadingsStore;
namespace platform {
class IMessageBoxes;
}

class CWin32GatewaysPage : public CWin32Page, private IPageRefreshView {
  public:
    static constexpr UINT_PTR kRefreshTimer = 1;  // on the page
    // The export file's chooser: a path, or "" when cancelled.
    using FileChooser = std::function<std::wstring(HWND owner)>;

    CWin32GatewaysPage(CCollector& core, int staleMinutes, const CReadingsStore* readings,
                       platform::IMessageBoxes& boxes, FileChooser chooseExportFile = {});
    // The Save As dialog, CSV files, "gateways.csv" proposed.
    static std::wstring ChooseExportFileWithDialog(HWND owner);

    const CGatewaysTable& Table() const { return table_; }
    const CGatewaysView& View() const { return view_; }
    bool Refreshing() const { return refresh_.Refreshing(); }
    // The rows shown (filter and order), as table rows.
    int ShownCount() const { return static_cast<int>(order_.size()); }
    int RowAt(int i) const { return order_[static_cast<std::size_t>(i)]; }
    int SortColumn() const { return view_.SortColumn(); }
    bool SortAscending() const { return !view_.Descending(); }
    // A click on a column's heading.
    void SortBy(int column);
    // IPageRefreshView
    void Refresh() override;
    // The file errors counted since the last acknowledgement, and what
    // "Clear file errors" does (shown enabled while there are some).
    void SetFileErrorCount(const CFileErrorCount* count, std::function<void()> acknowledge) {
        fileErrors_ = count;
        acknowledge_ = std::move(acknowledge);
    }

    // What Ctrl+C in the list copies: the selected rows as shown, tab-separated.
    std::wstring SelectedRowsText() const;
    // Writes the rows shown as CSV; false with the reason when it cannot.
    bool ExportTo(const std::wstring& path, std::string* error) const;
    // The gateway the readings pane shows ("" none chosen yet).
    const std::string& ChosenGateway() const { return chosen_; }
    const std::vector<LatestReadingRow>& LatestRows() const { return latest_; }
    // The sensor plotted ("" none) and its number of points.
    std::string PlottedSensorKey() const;
    int PlotPointCount() const;

  private:
    // A row's identity across refreshes: the connection, or a departed gateway.
    using RowKey = std::pair<int, std::string>;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    bool OnCommand(int id, int code);
    bool OnNotify(NMHDR* hdr, INT_PTR& result);
    void Layout(int dw, int dh) override;
    void StartRefreshTimer(int ms) override;
    void StopRefreshTimer() override;
    void InitControls();
    // WM_SYSCOLORCHANGE: the lists and the plot in the new colours.
    void FollowSystemColours();
    void AddColumns();
    // The rows to show again after a change of the table or the view, the
    // selection kept on the same gateways.
    void ShowRows();
    void TakeSelection();
    void CopySelectedRows() const;
    void OnExportClicked();
    void ShowReadings();
    void ShowPlotChoices(const GatewayReadings* g);
    const GatewayReadings* ChosenReadings() const;
    void DrawPlot(const DRAWITEMSTRUCT& item) const;
    static void PaintPlot(Gdiplus::Graphics& g, const Gdiplus::Font& f, const std::wstring& title,
                          const std::deque<ReadingPoint>& points, const PlotFrame& frame, int width,
                          int height);
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* cd) const;
    RowKey KeyOf(int row) const;
    std::string TotalsText() const;

    CCollector& core_;
    int staleMinutes_;
    const CReadingsStore* readings_;
    platform::IMessageBoxes& boxes_;
    FileChooser chooseExportFile_;
    CGatewaysTable table_;
    CGatewaysView view_;
    CRefreshWhileShown refresh_{*this, CGatewaysTable::kRefreshMs};
    std::vector<int> order_;
    std::set<RowKey> selected_;
    bool applyingSelection_ = false;
    std::string chosen_;
    std::vector<LatestReadingRow> latest_;
    std::vector<std::string> plottable_;
    const CFileErrorCount* fileErrors_ = nullptr;
    std::function<void()> acknowledge_;
};

}  // namespace stowline
