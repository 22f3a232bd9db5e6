#include "ui/win32/win32_gateways_page.h"

#include <gdiplus.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/collector.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "recording/readings_store.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_files.h"
#include "ui/win32/win32_text.h"
#include "window_rules/colours.h"

namespace stowline {

namespace {

const wchar_t* const kShowTexts[] = {L"All", L"Connected", L"Silent", L"Departed"};
const wchar_t* const kReadingsHeaders[] = {L"Sensor", L"Time", L"Value"};
constexpr int kReadingsColumns = 3;
// The table and the readings pane share the height beyond the template 3 : 2.
constexpr int kTableShare = 3, kPaneShare = 2;
// The readings table takes two fifths of the width beyond it, the plot the rest.
constexpr int kReadingsWidthShare = 2, kWidthShares = 5;
constexpr int kPlotTicks = 4;  // intervals on the time axis
constexpr float kTickTextHalfWidth = 40;

COLORREF Colour(Rgb c) {
    return RGB(c.r, c.g, c.b);
}

Rgb FromColour(COLORREF c) {
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

Gdiplus::Color PlusColour(Rgb c) {
    return Gdiplus::Color(static_cast<BYTE>(c.r), static_cast<BYTE>(c.g), static_cast<BYTE>(c.b));
}

std::wstring Latin1Wide(const std::string& bytes) {
    return WideFromU16(Latin1ToUtf16(bytes));
}

std::string Latin1FromWide(const std::wstring& text) {
    return Utf16ToLatin1(U16FromWide(text));
}

int Selected(HWND combo) {
    return static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
}

// "HH:MM" or "HH:MM:SS" of a time in milliseconds since 1970, local.
std::wstring TickTime(std::int64_t ms, bool seconds) {
    platform::LocalTime t;
    if (!platform::ToLocalTime(ms / 1000, t)) {
        return L"?";
    }
    wchar_t text[16];
    if (seconds) {
        std::swprintf(text, 16, L"%02d:%02d:%02d", t.hour, t.minute, t.second);
    } else {
        std::swprintf(text, 16, L"%02d:%02d", t.hour, t.minute);
    }
    return text;
}

std::wstring TickValue(double v) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%.4g", v);
    return text;
}

}  // namespace

CWin32GatewaysPage::CWin32GatewaysPage(CCollector& core, int staleMinutes,
                                       const CReadingsStore* readings,
                                       platform::IMessageBoxes& boxes, FileChooser chooseExportFile)
    : core_(core),
      staleMinutes_(staleMinutes),
      readings_(readings),
      boxes_(boxes),
      chooseExportFile_(chooseExportFile ? std::move(chooseExportFile)
                                         : FileChooser(ChooseExportFileWithDialog)) {}

std::wstring CWin32GatewaysPage::ChooseExportFileWithDialog(HWND owner) {
    return ChooseSaveFile(owner, L"Export the Gateways table", kExportFileName,
                          L"CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0", L"csv");
}

void CWin32GatewaysPage::InitControls() {
    for (const wchar_t* text : kShowTexts) {
        ::SendDlgItemMessageW(hwnd_, IDC_GW_SHOW, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    ::SendDlgItemMessageW(hwnd_, IDC_GW_SHOW, CB_SETCURSEL, view_.Show(), 0);
    for (int c = 0; c < CGatewaysTable::kColumnCount; ++c) {
        ::SendDlgItemMessageW(
            hwnd_, IDC_GW_SORT, CB_ADDSTRING, 0,
            reinterpret_cast<LPARAM>(WideText(CGatewaysTable::Header(c)).c_str()));
    }
    ::SendDlgItemMessageW(hwnd_, IDC_GW_SORT, CB_SETCURSEL, view_.SortColumn(), 0);
    ::SendDlgItemMessageW(hwnd_, IDC_GW_FILTER, EM_SETCUEBANNER, TRUE,
                          reinterpret_cast<LPARAM>(L"ID or address"));
    for (const char* span : kPlotSpanTexts) {
        ::SendDlgItemMessageW(hwnd_, IDC_PLOT_SPAN, CB_ADDSTRING, 0,
                              reinterpret_cast<LPARAM>(WideText(span).c_str()));
    }
    ::SendDlgItemMessageW(hwnd_, IDC_PLOT_SPAN, CB_SETCURSEL, static_cast<WPARAM>(kDefaultPlotSpan),
                          0);
    ::SetWindowSubclass(Item(IDC_PLOT), PlotProc, 1, reinterpret_cast<DWORD_PTR>(this));
    AddColumns();
    HWND readings = Item(IDC_READINGS_LIST);
    ListView_SetExtendedListViewStyle(readings, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int c = 0; c < kReadingsColumns; ++c) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.pszText = const_cast<wchar_t*>(kReadingsHeaders[c]);
        col.iSubItem = c;
        col.cx = ListView_GetStringWidth(readings,
                                         c == 1 ? L"2027-01-04 23:59:59.999" : L"RTU00000_A1_1") +
                 14;
        ListView_InsertColumn(readings, c, &col);
    }
    ShowReadings();
}

void CWin32GatewaysPage::AddColumns() {
    HWND list = Item(IDC_GATEWAYS_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int c = 0; c < CGatewaysTable::kColumnCount; ++c) {
        std::wstring title = WideText(CGatewaysTable::Header(c));
        const std::wstring widest = WideText(CGatewaysTable::WidestText(c));
        // Widths from the widest text a column shows, set once: fitting them to
        // the contents at every refresh would measure every cell.
        const int width = std::max(ListView_GetStringWidth(list, widest.c_str()) + 14,
                                   ListView_GetStringWidth(list, title.c_str()) + 20);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        col.fmt = CGatewaysTable::RightAligned(c) ? LVCFMT_RIGHT : LVCFMT_LEFT;
        col.cx = width;
        col.pszText = title.data();
        col.iSubItem = c;
        ListView_InsertColumn(list, c, &col);
    }
}

void CWin32GatewaysPage::Layout(int dw, int dh) {
    const int tableGrow = dh * kTableShare / (kTableShare + kPaneShare);
    const int paneGrow = dh - tableGrow;
    const int readingsGrow = dw * kReadingsWidthShare / kWidthShares;
    PlaceFromDesign(IDC_GATEWAYS_TOTALS, 0, 0, dw, 0);
    PlaceFromDesign(IDC_GW_CLEAR_ERRORS, dw, 0, 0, 0);
    PlaceFromDesign(IDC_GATEWAYS_LIST, 0, 0, dw, tableGrow);
    PlaceFromDesign(IDC_READINGS_TITLE, 0, tableGrow, dw, 0);
    PlaceFromDesign(IDC_READINGS_LIST, 0, tableGrow, readingsGrow, paneGrow);
    PlaceFromDesign(IDC_PLOT_LABEL, readingsGrow, tableGrow, 0, 0);
    PlaceFromDesign(IDC_PLOT_CHOICE, readingsGrow, tableGrow, dw - readingsGrow, 0);
    PlaceFromDesign(IDC_PLOT_SPAN_LABEL, dw, tableGrow, 0, 0);
    PlaceFromDesign(IDC_PLOT_SPAN, dw, tableGrow, 0, 0);
    PlaceFromDesign(IDC_PLOT, readingsGrow, tableGrow, dw - readingsGrow, paneGrow);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

CWin32GatewaysPage::RowKey CWin32GatewaysPage::KeyOf(int row) const {
    return {table_.Row(row).connectionId, table_.Row(row).gatewayId};
}

void CWin32GatewaysPage::SortBy(int column) {
    view_.ClickHeading(column);
    ::SendDlgItemMessageW(hwnd_, IDC_GW_SORT, CB_SETCURSEL, view_.SortColumn(), 0);
    ::CheckDlgButton(hwnd_, IDC_GW_DESCENDING, view_.Descending() ? BST_CHECKED : BST_UNCHECKED);
    ShowRows();
}

void CWin32GatewaysPage::ShowRows() {
    order_ = view_.ShownRows(table_);
    HWND list = Item(IDC_GATEWAYS_LIST);
    applyingSelection_ = true;
    ListView_SetItemCountEx(list, ShownCount(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    for (int i = 0; i < ShownCount(); ++i) {
        if (selected_.count(KeyOf(RowAt(i))) != 0) {
            ListView_SetItemState(list, i, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    applyingSelection_ = false;
    ::InvalidateRect(list, nullptr, FALSE);
    ShowReadings();  // its heading says whether the chosen gateway is hidden
}

void CWin32GatewaysPage::TakeSelection() {
    // The user's choice: what is selected among the rows shown. The first
    // of them is the gateway the readings pane shows; an empty choice keeps it.
    HWND list = Item(IDC_GATEWAYS_LIST);
    selected_.clear();
    std::string first;
    for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0 && i < ShownCount();
         i = ListView_GetNextItem(list, i, LVNI_SELECTED)) {
        selected_.insert(KeyOf(RowAt(i)));
        if (first.empty()) {
            first = table_.Row(RowAt(i)).gatewayId;
        }
    }
    const int focused = ListView_GetNextItem(list, -1, LVNI_FOCUSED);
    if (focused >= 0 && focused < ShownCount() &&
        ListView_GetItemState(list, focused, LVIS_SELECTED) != 0) {
        first = table_.Row(RowAt(focused)).gatewayId;
    }
    if (!first.empty() && first != chosen_) {
        chosen_ = first;
        zoom_.reset();
        ShowReadings();
    }
}

std::string CWin32GatewaysPage::TotalsText() const {
    std::string totals =
        CGatewaysTable::TotalsText(core_.Server(), staleMinutes_, table_.StaleCount());
    const std::string output = core_.OutputStatus();
    if (!output.empty()) {
        totals += "\n" + output;
    }
    return totals;
}

void CWin32GatewaysPage::Refresh() {
    table_.SetConnections(core_.Server().OpenConnections(), platform::NowSeconds(), staleMinutes_,
                          core_.Server().DepartedGateways());
    ShowRows();
    const std::wstring totals = WideText(TotalsText());
    if (WindowText(Item(IDC_GATEWAYS_TOTALS)) != totals) {
        ::SetDlgItemTextW(hwnd_, IDC_GATEWAYS_TOTALS, totals.c_str());
    }
    const std::uint64_t total = core_.Server().Totals().fileErrors;
    ::EnableWindow(Item(IDC_GW_CLEAR_ERRORS),
                   (fileErrors_ != nullptr ? fileErrors_->Shown(total) : total) > 0);
}

void CWin32GatewaysPage::StartRefreshTimer(int ms) {
    ::SetTimer(hwnd_, kRefreshTimer, static_cast<UINT>(ms), nullptr);
}

void CWin32GatewaysPage::StopRefreshTimer() {
    ::KillTimer(hwnd_, kRefreshTimer);
}

std::wstring CWin32GatewaysPage::SelectedRowsText() const {
    HWND list = Item(IDC_GATEWAYS_LIST);
    std::vector<int> rows;
    for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0 && i < ShownCount();
         i = ListView_GetNextItem(list, i, LVNI_SELECTED)) {
        rows.push_back(RowAt(i));
    }
    // The clipboard's line ends are CR LF.
    std::wstring text;
    for (wchar_t c : Latin1Wide(RowsAsTabText(table_, rows))) {
        if (c == L'\n') {
            text += L'\r';
        }
        text += c;
    }
    return text;
}

void CWin32GatewaysPage::CopySelectedRows() const {
    const std::wstring text = SelectedRowsText();
    if (text.empty() || !::OpenClipboard(hwnd_)) {
        return;
    }
    ::EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = ::GlobalLock(mem)) {
            std::memcpy(p, text.c_str(), bytes);
            ::GlobalUnlock(mem);
            if (::SetClipboardData(CF_UNICODETEXT, mem) == nullptr) {
                ::GlobalFree(mem);
            }
        } else {
            ::GlobalFree(mem);
        }
    }
    ::CloseClipboard();
}

bool CWin32GatewaysPage::ExportTo(const std::wstring& path, std::string* error) const {
    return WriteWholeFile(path, RowsAsCsv(table_, order_), error);
}

void CWin32GatewaysPage::OnExportClicked() {
    const std::wstring path = chooseExportFile_(hwnd_);
    if (path.empty()) {
        return;
    }
    std::string error;
    if (!ExportTo(path, &error)) {
        boxes_.ShowMessage("Could not write " + Utf8Text(path) + ": " + error,
                           platform::MessageIcon::Warning);
    }
}

const GatewayReadings* CWin32GatewaysPage::ChosenReadings() const {
    return readings_ != nullptr && !chosen_.empty() ? readings_->Find(chosen_) : nullptr;
}

void CWin32GatewaysPage::ShowReadings() {
    const GatewayReadings* g = ChosenReadings();
    const bool hidden = !chosen_.empty() &&
                        std::none_of(order_.begin(), order_.end(),
                                     [&](int row) { return table_.Row(row).gatewayId == chosen_; });
    const std::wstring heading = Latin1Wide(ReadingsHeading(chosen_, g, hidden));
    if (WindowText(Item(IDC_READINGS_TITLE)) != heading) {
        ::SetDlgItemTextW(hwnd_, IDC_READINGS_TITLE, heading.c_str());
    }
    latest_ = LatestReadingRows(g);
    HWND list = Item(IDC_READINGS_LIST);
    ListView_SetItemCountEx(list, static_cast<int>(latest_.size()),
                            LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    ::InvalidateRect(list, nullptr, FALSE);
    ShowPlotChoices(g);
    ::InvalidateRect(Item(IDC_PLOT), nullptr, FALSE);
}

void CWin32GatewaysPage::ShowPlotChoices(const GatewayReadings* g) {
    // The list of plottable sensors, the choice kept while it is there.
    std::vector<std::string> plottable = PlottableSensors(g);
    if (plottable == plottable_) {
        return;
    }
    HWND combo = Item(IDC_PLOT_CHOICE);
    const std::string chosen = PlottedSensorKey();
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& key : plottable) {
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Latin1Wide(key).c_str()));
    }
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(KeptPlotChoice(plottable, chosen)), 0);
    plottable_ = std::move(plottable);
}

std::string CWin32GatewaysPage::PlottedSensorKey() const {
    const int i = Selected(Item(IDC_PLOT_CHOICE));
    return i >= 0 && i < static_cast<int>(plottable_.size())
               ? plottable_[static_cast<std::size_t>(i)]
               : std::string();
}

int CWin32GatewaysPage::PlotPointCount() const {
    const SensorReadings* r = PlottedSensor(ChosenReadings(), PlottedSensorKey());
    return r == nullptr ? 0 : static_cast<int>(r->points.size());
}

PlotSpan CWin32GatewaysPage::Span() const {
    const int i = Selected(Item(IDC_PLOT_SPAN));
    return i >= 0 && i < static_cast<int>(std::size(kPlotSpanTexts)) ? static_cast<PlotSpan>(i)
                                                                     : kDefaultPlotSpan;
}

std::deque<ReadingPoint> CWin32GatewaysPage::ShownPoints() const {
    const SensorReadings* r = PlottedSensor(ChosenReadings(), PlottedSensorKey());
    if (r == nullptr) {
        return {};
    }
    std::deque<ReadingPoint> points = PointsInSpan(r->points, Span());
    if (zoom_.has_value()) {
        const auto [from, to] = zoom_.value();
        std::erase_if(points,
                      [from, to](const ReadingPoint& p) { return p.ms < from || p.ms > to; });
    }
    return points;
}

std::vector<std::vector<ReadingPoint>> CWin32GatewaysPage::ShownRuns() const {
    return PlotRuns(ShownPoints());
}

bool CWin32GatewaysPage::ZoomToPixels(int fromX, int toX) {
    constexpr int kNarrowestZoomPx = 3;  // a click, not a drag
    if (!drawnArea_.has_value() || drawnArea_->width <= 0 ||
        std::abs(toX - fromX) < kNarrowestZoomPx) {
        return false;
    }
    const PlotArea& a = drawnArea_.value();
    auto msAt = [&a](int x) {
        const double share = std::clamp((static_cast<float>(x) - a.left) / a.width, 0.0f, 1.0f);
        return a.firstMs +
               static_cast<std::int64_t>(share * static_cast<double>(a.endMs - a.firstMs));
    };
    const std::int64_t from = msAt(std::min(fromX, toX)), to = msAt(std::max(fromX, toX));
    if (to <= from) {
        return false;
    }
    zoom_ = std::make_pair(from, to);
    ::InvalidateRect(Item(IDC_PLOT), nullptr, FALSE);
    return true;
}

void CWin32GatewaysPage::ZoomOut() {
    zoom_.reset();
    ::InvalidateRect(Item(IDC_PLOT), nullptr, FALSE);
}

bool CWin32GatewaysPage::OnPlotMouse(UINT message, LPARAM lParam) {
    const int x = GET_X_LPARAM(lParam);
    switch (message) {
        case WM_LBUTTONDOWN:
            dragFrom_ = dragTo_ = x;
            ::SetCapture(Item(IDC_PLOT));
            return true;
        case WM_MOUSEMOVE:
            if (dragFrom_ >= 0) {
                dragTo_ = x;
                ::InvalidateRect(Item(IDC_PLOT), nullptr, FALSE);
            }
            return dragFrom_ >= 0;
        case WM_LBUTTONUP:
            if (dragFrom_ >= 0) {
                const int from = dragFrom_;
                dragFrom_ = dragTo_ = -1;
                ::ReleaseCapture();
                ZoomToPixels(from, x);
                ::InvalidateRect(Item(IDC_PLOT), nullptr, FALSE);
            }
            return true;
        case WM_RBUTTONUP:
            ZoomOut();
            return true;
        default:
            return false;
    }
}

LRESULT CALLBACK CWin32GatewaysPage::PlotProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                              UINT_PTR id, DWORD_PTR data) {
    auto* self = reinterpret_cast<CWin32GatewaysPage*>(data);
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(hwnd, PlotProc, id);
    } else if (self->OnPlotMouse(message, lParam)) {
        return 0;
    }
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

// The plot in GDI+: a frame, value ticks on the left, time ticks below, and
// the sensor's points joined, in the page's own colours, drawn off-screen.
void CWin32GatewaysPage::DrawPlot(const DRAWITEMSTRUCT& item) const {
    const RECT rc = item.rcItem;
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0) {
        return;
    }
    HDC mem = ::CreateCompatibleDC(item.hDC);
    HBITMAP bitmap = ::CreateCompatibleBitmap(item.hDC, width, height);
    HGDIOBJ oldBitmap = ::SelectObject(mem, bitmap);
    {
        Gdiplus::Graphics g(mem);
        const COLORREF back = ::GetSysColor(COLOR_WINDOW);
        g.Clear(Gdiplus::Color(GetRValue(back), GetGValue(back), GetBValue(back)));
        const std::deque<ReadingPoint> shown = ShownPoints();
        const std::optional<PlotFrame> frame = PlotFrameOf(shown);
        drawnArea_.reset();
        if (frame.has_value()) {
            const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0));
            const Gdiplus::Font f(mem, font);
            std::wstring title = Latin1Wide(PlottedSensorKey());
            if (zoom_.has_value()) {
                title += L" (zoomed; right-click to zoom out)";
            }
            drawnArea_ = PaintPlot(g, f, title, PlotRuns(shown), frame.value(), width, height);
        }
        if (dragFrom_ >= 0 && dragTo_ != dragFrom_) {
            // The stretch being dragged over, in the selection's colour.
            const COLORREF hi = ::GetSysColor(COLOR_HIGHLIGHT);
            const Gdiplus::SolidBrush band(
                Gdiplus::Color(80, GetRValue(hi), GetGValue(hi), GetBValue(hi)));
            g.FillRectangle(&band, static_cast<float>(std::min(dragFrom_, dragTo_)), 0.0f,
                            static_cast<float>(std::abs(dragTo_ - dragFrom_)),
                            static_cast<float>(height));
        }
    }
    ::BitBlt(item.hDC, rc.left, rc.top, width, height, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(mem);
}

CWin32GatewaysPage::PlotArea CWin32GatewaysPage::PaintPlot(
    Gdiplus::Graphics& g, const Gdiplus::Font& f, const std::wstring& title,
    const std::vector<std::vector<ReadingPoint>>& runs, const PlotFrame& frame, int width,
    int height) {
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
    // The system's colours (a high-contrast scheme too): the list's ground,
    // its text 4.5:1 and the line and frame 3:1 against it.
    const Rgb back = FromColour(::GetSysColor(COLOR_WINDOW));
    const Rgb fore =
        WithContrast(FromColour(::GetSysColor(COLOR_WINDOWTEXT)), back, kMinTextContrast);
    const Rgb grid =
        WithContrast(FromColour(::GetSysColor(COLOR_GRAYTEXT)), back, kMinMarkContrast);
    const Rgb line =
        WithContrast(FromColour(::GetSysColor(COLOR_HIGHLIGHT)), back, kMinMarkContrast);
    const Gdiplus::SolidBrush text(PlusColour(fore));
    const Gdiplus::Pen framePen(PlusColour(grid));
    Gdiplus::RectF box;
    g.MeasureString(L"-00000.0", -1, &f, Gdiplus::PointF(0, 0), &box);
    const float left = box.Width + 4, lineHeight = box.Height;
    const Gdiplus::RectF plot(left, lineHeight + 2, static_cast<float>(width) - left - 8,
                              static_cast<float>(height) - 2 * lineHeight - 6);
    if (plot.Width <= 0 || plot.Height <= 0) {
        return {};
    }
    g.DrawString(title.c_str(), -1, &f, Gdiplus::PointF(left, 0), &text);
    g.DrawRectangle(&framePen, plot);
    const double span = static_cast<double>(frame.endMs - frame.firstMs);
    const double range = frame.high - frame.low;
    auto x = [&](std::int64_t ms) {
        return plot.X +
               static_cast<float>(static_cast<double>(ms - frame.firstMs) / span) * plot.Width;
    };
    auto y = [&](double v) {
        return plot.GetBottom() - static_cast<float>((v - frame.low) / range) * plot.Height;
    };
    Gdiplus::StringFormat right, centre, atStart;
    right.SetAlignment(Gdiplus::StringAlignmentFar);
    atStart.SetAlignment(Gdiplus::StringAlignmentNear);
    centre.SetAlignment(Gdiplus::StringAlignmentCenter);
    // The value axis on the rule's round ticks, the time axis in equal steps.
    const int valueSteps = std::max(1, frame.valueTicks - 1);
    for (int i = 0; i <= valueSteps; ++i) {
        const double v = frame.low + range * i / valueSteps;
        const float ty = y(v);
        g.DrawLine(&framePen, plot.X - 3, ty, plot.X, ty);
        g.DrawString(TickValue(v).c_str(), -1, &f,
                     Gdiplus::RectF(0, ty - lineHeight / 2, left - 4, lineHeight), &right, &text);
    }
    for (int i = 0; i <= kPlotTicks; ++i) {
        const std::int64_t ms = frame.firstMs + static_cast<std::int64_t>(span * i / kPlotTicks);
        const float tx = x(ms);
        g.DrawLine(&framePen, tx, plot.GetBottom(), tx, plot.GetBottom() + 3);
        // The end ticks' times inside the plot's width, the others centred.
        const bool first = i == 0, last = i == kPlotTicks;
        const float tw = 2 * kTickTextHalfWidth;
        const float tl = first ? tx : (last ? tx - tw : tx - kTickTextHalfWidth);
        g.DrawString(TickTime(ms, frame.secondsOnTicks).c_str(), -1, &f,
                     Gdiplus::RectF(tl, plot.GetBottom() + 3, tw, lineHeight),
                     first ? &atStart : (last ? &right : &centre), &text);
    }
    // One line for each run: a silence is a gap, not a line across it.
    const Gdiplus::Color ink = PlusColour(line);
    const Gdiplus::SolidBrush dot(ink);
    const Gdiplus::Pen pen(ink, 1.5f);
    for (const std::vector<ReadingPoint>& run : runs) {
        std::vector<Gdiplus::PointF> drawn;
        drawn.reserve(run.size());
        for (const ReadingPoint& p : run) {
            drawn.emplace_back(x(p.ms), y(p.value));
        }
        if (drawn.size() == 1) {
            g.FillEllipse(&dot, drawn[0].X - 2, drawn[0].Y - 2, 4.0f, 4.0f);
        } else if (!drawn.empty()) {
            g.DrawLines(&pen, drawn.data(), static_cast<INT>(drawn.size()));
        }
    }
    return PlotArea{plot.X, plot.Width, frame.firstMs, frame.endMs};
}

LRESULT CWin32GatewaysPage::OnCustomDraw(NMLVCUSTOMDRAW* cd) const {
    switch (cd->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            const int i = static_cast<int>(cd->nmcd.dwItemSpec);
            if (i < 0 || i >= ShownCount()) {
                return CDRF_DODEFAULT;
            }
            if (table_.Stale(RowAt(i))) {
                cd->clrTextBk = Colour(kStaleRowFill);
                cd->clrText = Colour(kStaleRowText);
                return CDRF_NEWFONT;
            }
            if (table_.Departed(RowAt(i))) {
                // Greyed, still legible on the list's background.
                cd->clrText =
                    Colour(WithContrast(FromColour(::GetSysColor(COLOR_GRAYTEXT)),
                                        FromColour(::GetSysColor(COLOR_WINDOW)), kMinTextContrast));
                return CDRF_NEWFONT;
            }
            return CDRF_DODEFAULT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

bool CWin32GatewaysPage::OnCommand(int id, int code) {
    switch (id) {
        case IDC_GW_FILTER:
            if (code == EN_CHANGE) {
                view_.SetFilter(Latin1FromWide(WindowText(Item(IDC_GW_FILTER))));
                ShowRows();
                return true;
            }
            return false;
        case IDC_GW_SHOW:
            if (code == CBN_SELCHANGE) {
                view_.SetShow(static_cast<CGatewaysTable::Show>(Selected(Item(IDC_GW_SHOW))));
                ShowRows();
                return true;
            }
            return false;
        case IDC_GW_SORT:
        case IDC_GW_DESCENDING:
            if (code == CBN_SELCHANGE || (id == IDC_GW_DESCENDING && code == BN_CLICKED)) {
                view_.SortBy(Selected(Item(IDC_GW_SORT)),
                             ::IsDlgButtonChecked(hwnd_, IDC_GW_DESCENDING) == BST_CHECKED);
                ShowRows();
                return true;
            }
            return false;
        case IDC_GW_CLEAR_ERRORS:
            if (code == BN_CLICKED && acknowledge_) {
                acknowledge_();
                return true;
            }
            return false;
        case IDC_GW_EXPORT:
            if (code == BN_CLICKED) {
                OnExportClicked();
                return true;
            }
            return false;
        case IDC_PLOT_CHOICE:
        case IDC_PLOT_SPAN:
            if (code == CBN_SELCHANGE) {
                ZoomOut();
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool CWin32GatewaysPage::OnNotify(NMHDR* hdr, INT_PTR& result) {
    if (hdr->idFrom == IDC_READINGS_LIST && hdr->code == LVN_GETDISPINFOW) {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        const int i = di->item.iItem;
        if ((di->item.mask & LVIF_TEXT) != 0 && i >= 0 && i < static_cast<int>(latest_.size())) {
            const LatestReadingRow& r = latest_[static_cast<std::size_t>(i)];
            const std::string& cell =
                di->item.iSubItem == 0 ? r.sensor : (di->item.iSubItem == 1 ? r.time : r.value);
            ::lstrcpynW(di->item.pszText, Latin1Wide(cell).c_str(), di->item.cchTextMax);
        }
        result = 0;
        return true;
    }
    if (hdr->idFrom != IDC_GATEWAYS_LIST) {
        return false;
    }
    switch (hdr->code) {
        case LVN_GETDISPINFOW: {
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
            if ((di->item.mask & LVIF_TEXT) != 0 && di->item.iItem >= 0 &&
                di->item.iItem < ShownCount()) {
                const std::string text = table_.CellText(RowAt(di->item.iItem), di->item.iSubItem);
                const std::wstring wide = di->item.iSubItem == CGatewaysTable::kGateway
                                              ? Latin1Wide(text)
                                              : WideText(text);
                ::lstrcpynW(di->item.pszText, wide.c_str(), di->item.cchTextMax);
            }
            result = 0;
            return true;
        }
        case LVN_COLUMNCLICK:
            SortBy(reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem);
            result = 0;
            return true;
        case LVN_ITEMCHANGED:
        case LVN_ODSTATECHANGED:
            if (!applyingSelection_) {
                TakeSelection();
            }
            result = 0;
            return true;
        case LVN_KEYDOWN: {
            const auto* key = reinterpret_cast<NMLVKEYDOWN*>(hdr);
            if (key->wVKey == 'C' && ::GetKeyState(VK_CONTROL) < 0) {
                CopySelectedRows();
            }
            result = 0;
            return true;
        }
        case NM_CUSTOMDRAW:
            result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(hdr));
            return true;
        default:
            return false;
    }
}

bool CWin32GatewaysPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    if (TellRefreshWhileShown(refresh_, kRefreshTimer, message, wParam)) {
        return true;
    }
    switch (message) {
        case WM_INITDIALOG:
            InitControls();
            result = TRUE;
            return true;
        case WM_COMMAND:
            return OnCommand(LOWORD(wParam), HIWORD(wParam));
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlID == IDC_PLOT) {
                DrawPlot(*item);
                return true;
            }
            return false;
        }
        case WM_NOTIFY:
            return OnNotify(reinterpret_cast<NMHDR*>(lParam), result);
        case WM_SYSCOLORCHANGE:
            FollowSystemColours();
            return false;
        default:
            return false;
    }
}

void CWin32GatewaysPage::FollowSystemColours() {
    // A list view keeps the colours it was made with: a new scheme (a
    // high-contrast one) is given to it.
    for (int id : {IDC_GATEWAYS_LIST, IDC_READINGS_LIST}) {
        HWND list = Item(id);
        ListView_SetBkColor(list, ::GetSysColor(COLOR_WINDOW));
        ListView_SetTextBkColor(list, ::GetSysColor(COLOR_WINDOW));
        ListView_SetTextColor(list, ::GetSysColor(COLOR_WINDOWTEXT));
        ::InvalidateRect(list, nullptr, TRUE);
    }
    ::InvalidateRect(Item(IDC_PLOT), nullptr, FALSE);
}

}  // namespace stowline
