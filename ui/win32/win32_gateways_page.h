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

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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
    // The time the plot spans (the "Span:" choice).
    PlotSpan Span() const;
    // What the plot draws: the span's points, or the zoomed stretch of them,
    // cut into runs at the gaps, oldest first.
    std::vector<std::vector<ReadingPoint>> ShownRuns() const;
    // Zoom: the times under the plot's pixels fromX..toX (a drag over it);
    // false when nothing is plotted or the stretch is too narrow to mean one.
    bool ZoomToPixels(int fromX, int toX);
    // Back to the whole span (a right-click on the plot).
    void ZoomOut();
    bool Zoomed() const { return zoom_.has_value(); }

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
    // The plot's area, where the time axis runs from frame.firstMs to endMs.
    struct PlotArea {
        float left = 0, width = 0;
        std::int64_t firstMs = 0, endMs = 0;
    };
    static PlotArea PaintPlot(Gdiplus::Graphics& g, const Gdiplus::Font& f,
                              const std::wstring& title,
                              const std::vector<std::vector<ReadingPoint>>& runs,
                              const PlotFrame& frame, int width, int height);
    std::deque<ReadingPoint> ShownPoints() const;
    static LRESULT CALLBACK PlotProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    bool OnPlotMouse(UINT message, LPARAM lParam);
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
    std::optional<std::pair<std::int64_t, std::int64_t>> zoom_;  // from, to (ms)
    mutable std::optional<PlotArea> drawnArea_;                  // of the last drawing
    int dragFrom_ = -1, dragTo_ = -1;                            // plot pixels while dragged
    const CFileErrorCount* fileErrors_ = nullptr;
    std::function<void()> acknowledge_;
};

}  // namespace stowline
