// The Windows window's Gateways page (its filter, state choice, order, Copy,
// Export, departed rows and readings pane), the counts in the title and on the
// tab, the page keys, resizing, the Debug page's Follow and the boxes' place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "common/frames.h"
#include "platform/clock.h"
#include "ui/win32/resource.h"
#include "win32_window/win32_support.h"
#include "window_rules/colours.h"

namespace stowline {
namespace {

class Win32PagesTest : public test::WindowFixture {
  protected:
    // The window started without settings, its Gateways page shown.
    CWin32GatewaysPage& StartOnGatewaysPage() {
        Start("[setup]\r\n");
        window->SelectPage(CWin32TabDialog::kGatewaysPage);
        return window->GatewaysPage();
    }
    HWND GatewaysDialog() const { return window->PageWindow(CWin32TabDialog::kGatewaysPage); }
};

void Command(HWND dialog, int id, int code) {
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void Choose(HWND dialog, int comboId, int index) {
    ::SendDlgItemMessageW(dialog, comboId, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Command(dialog, comboId, CBN_SELCHANGE);
}

RECT Rect(HWND control) {
    RECT r;
    ::GetWindowRect(control, &r);
    return r;
}

int ShownIndexOf(const CWin32GatewaysPage& page, const std::string& id) {
    for (int i = 0; i < page.ShownCount(); ++i) {
        if (page.Table().Row(page.RowAt(i)).gatewayId == id) {
            return i;
        }
    }
    return -1;
}

std::string FileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Win32PagesTest, GatewaysPageFiltersSortsCopiesExportsAndKeepsTheChosenGateway) {
    CWin32GatewaysPage& page = StartOnGatewaysPage();
    HWND dlg = GatewaysDialog();
    HWND list = ::GetDlgItem(dlg, IDC_GATEWAYS_LIST);
    // An ID with a comma: the export has to quote it.
    const std::string id = "RTU,0001";
    test::Gateway a, b;
    ASSERT_TRUE(a.Connect(Port()));
    a.Send(testing::InboundFrame(id, 0x31, "1700000000\t7\t#1A#23.5,N/A\t"));
    ASSERT_TRUE(b.Connect(Port()));
    b.Send(testing::InboundFrame("RTU00002", 0x31, "1700000000\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().readings == 3; }));
    page.Refresh();
    ASSERT_EQ(page.ShownCount(), 2);
    EXPECT_EQ(page.ChosenGateway(), "") << "nothing chosen yet";
    EXPECT_EQ(test::Text(::GetDlgItem(dlg, IDC_READINGS_TITLE)),
              L"Choose a gateway to see its latest readings.");

    // Chosen in the table: its readings, and the number plotted.
    const int row = ShownIndexOf(page, id);
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(page.ChosenGateway(), id);
    ASSERT_EQ(page.LatestRows().size(), 2u);
    EXPECT_EQ(page.LatestRows()[0].sensor, "A_1");
    EXPECT_EQ(page.LatestRows()[1].value, "N/A");
    EXPECT_EQ(page.PlottedSensorKey(), "A_1");
    EXPECT_EQ(page.PlotPointCount(), 1);
    const std::wstring copied = page.SelectedRowsText();
    EXPECT_EQ(copied.rfind(L"RTU,0001\t127.0.0.1:", 0), 0u) << Utf8Text(copied);
    EXPECT_EQ(copied.substr(copied.size() - 2), L"\r\n");

    // The filter hides it: the pane keeps it; cleared, it is selected again.
    ::SetWindowTextW(::GetDlgItem(dlg, IDC_GW_FILTER), L" rtu00002 ");
    ASSERT_EQ(page.ShownCount(), 1);
    EXPECT_EQ(ListView_GetSelectedCount(list), 0u);
    EXPECT_EQ(page.ChosenGateway(), id);
    page.Refresh();
    EXPECT_EQ(page.ChosenGateway(), id) << "a refresh does not take it away";
    ::SetWindowTextW(::GetDlgItem(dlg, IDC_GW_FILTER), L"");
    ASSERT_EQ(page.ShownCount(), 2);
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), ShownIndexOf(page, id));

    // A heading clicked twice turns the order; the choices show it.
    EXPECT_EQ(page.Table().Row(page.RowAt(0)).gatewayId, id) << "',' sorts before '0'";
    page.SortBy(CGatewaysTable::kGateway);
    EXPECT_FALSE(page.SortAscending());
    EXPECT_EQ(page.Table().Row(page.RowAt(0)).gatewayId, "RTU00002");
    EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_GW_DESCENDING), BST_CHECKED);
    Choose(dlg, IDC_GW_SORT, CGatewaysTable::kAddress);
    EXPECT_EQ(page.SortColumn(), CGatewaysTable::kAddress);

    // Export: the rows as shown; a folder cannot be written and is said.
    const std::filesystem::path dir =
        test::HostPath(folder->Path().substr(0, folder->Path().size() - 1));
    chosenExportFile = (dir / L"g.csv").wstring();
    Command(dlg, IDC_GW_EXPORT, BN_CLICKED);
    const std::string csv = FileText(dir / L"g.csv");
    EXPECT_EQ(csv.rfind("Gateway,Address,Connected,", 0), 0u) << csv;
    EXPECT_NE(csv.find("\r\n\"RTU,0001\",127.0.0.1:"), std::string::npos) << csv;
    EXPECT_TRUE(boxes.texts.empty());
    chosenExportFile = dir.wstring();
    Command(dlg, IDC_GW_EXPORT, BN_CLICKED);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].rfind("Could not write ", 0), 0u) << boxes.texts[0];

    // A gateway that leaves stays as a departed row, which the state choice finds.
    b.Close();
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().ActiveCount() == 1; }));
    page.Refresh();
    ASSERT_EQ(page.ShownCount(), 2);
    Choose(dlg, IDC_GW_SHOW, CGatewaysTable::kShowDeparted);
    ASSERT_EQ(page.ShownCount(), 1);
    EXPECT_TRUE(page.Table().Departed(page.RowAt(0)));
    EXPECT_EQ(page.Table().Row(page.RowAt(0)).gatewayId, "RTU00002");
}

TEST_F(Win32PagesTest, SilentGatewaysShowInTheTitleAndOnTheTab) {
    std::int64_t now = platform::NowSeconds();
    platform::SetClockForTesting([&now] { return now; });
    struct Restore {
        ~Restore() { platform::SetClockForTesting({}); }
    } restore;
    Start("[setup]\r\nStaleMinutes=1\r\n");
    test::Gateway g;
    ASSERT_TRUE(g.Connect(Port()));
    g.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().frames == 1; }));
    window->UpdateAttention();
    EXPECT_EQ(test::Text(window->Hwnd()), L"Stowline");
    EXPECT_EQ(window->TabText(CWin32TabDialog::kGatewaysPage), L"Gateways");
    now += 61;
    // The window's own timer finds it.
    ASSERT_TRUE(WaitFor([&] { return test::Text(window->Hwnd()) == L"Stowline (1 silent)"; },
                        3 * CGatewaysTable::kAttentionMs));
    EXPECT_EQ(window->TabText(CWin32TabDialog::kGatewaysPage), L"Gateways (1 silent)");
    g.Close();
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().ActiveCount() == 0; }));
    window->UpdateAttention();
    EXPECT_EQ(test::Text(window->Hwnd()), L"Stowline");
}

// A colour scheme chosen while the program runs (as a high-contrast one is),
// the one before it put back at the end.
class SystemColours {
  public:
    explicit SystemColours(const std::vector<std::pair<int, COLORREF>>& scheme) {
        for (const auto& [element, colour] : scheme) {
            elements_.push_back(element);
            before_.push_back(::GetSysColor(element));
            colours_.push_back(colour);
        }
        ::SetSysColors(static_cast<int>(elements_.size()), elements_.data(), colours_.data());
    }
    ~SystemColours() {
        ::SetSysColors(static_cast<int>(elements_.size()), elements_.data(), before_.data());
    }

  private:
    std::vector<int> elements_;
    std::vector<COLORREF> before_, colours_;
};

// What a control paints (WM_PRINTCLIENT), read back pixel by pixel.
struct Printed {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Printed Print(HWND control) {
    RECT rc;
    ::GetClientRect(control, &rc);
    Printed p{rc.right, rc.bottom, {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = p.width;
    info.bmiHeader.biHeight = -p.height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                   PRF_CLIENT | PRF_ERASEBKGND);
    ::GdiFlush();
    const auto* px = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < p.width * p.height; ++i) {
        const std::uint32_t c = px[i];
        p.pixels.push_back({static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                            static_cast<int>(c & 0xFF)});
    }
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return p;
}

// The strongest contrast against ground among the pixels (the core of a glyph
// or of a line: their edges are blended with the ground), of those counted.
double StrongestContrast(const Printed& p, Rgb ground,
                         const std::function<bool(Rgb)>& counted = {}) {
    double best = 1;
    for (const Rgb& c : p.pixels) {
        if (!counted || counted(c)) {
            best = std::max(best, ContrastRatio(c, ground));
        }
    }
    return best;
}

Rgb FromColourRef(COLORREF c) {
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

// The Events page: what stderr tells, newest first, narrowed by part of a
// gateway ID and by kind; a kind seen for the first time joins the choice.
TEST_F(Win32PagesTest, EventsPageListsNewestFirstAndFilters) {
    Start("[setup]\r\n");
    window->SelectPage(CWin32TabDialog::kEventsPage);
    CWin32EventsPage& page = window->EventsPage();
    HWND dlg = window->PageWindow(CWin32TabDialog::kEventsPage);
    EXPECT_EQ(window->TabText(CWin32TabDialog::kEventsPage), L"Events");
    test::Gateway a, b;
    ASSERT_TRUE(a.Connect(Port()));
    a.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().frames == 1; }));
    ASSERT_TRUE(b.Connect(Port()));
    b.Send(testing::InboundFrame("RTU00002", 0x31, "1700000000\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().frames == 2; }));
    b.Close();
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().ActiveCount() == 1; }));
    // The page's own timer draws them.
    ASSERT_TRUE(WaitFor([&] { return page.Shown().size() >= 3; }, 3000));
    const std::vector<LoggedEvent>& all = page.Shown();
    EXPECT_EQ(all[0].kind, "gateway closed");
    EXPECT_EQ(all[0].gateway, "RTU00002");
    EXPECT_EQ(all.back().gateway, "RTU00001") << "the oldest last";
    HWND list = ::GetDlgItem(dlg, IDC_EV_LIST);
    EXPECT_EQ(ListView_GetItemCount(list), static_cast<int>(all.size()));
    wchar_t cell[64] = {};
    ListView_GetItemText(list, 0, CWin32EventsPage::kGatewayColumn, cell, 64);
    EXPECT_STREQ(cell, L"RTU00002");

    // Part of an ID, any case; then a kind as well.
    ::SetWindowTextW(::GetDlgItem(dlg, IDC_EV_GATEWAY), L"u00001");
    ASSERT_FALSE(page.Shown().empty());
    for (const LoggedEvent& e : page.Shown()) {
        EXPECT_EQ(e.gateway, "RTU00001") << e.kind << ": " << e.message;
    }
    HWND kinds = ::GetDlgItem(dlg, IDC_EV_KIND);
    const int closed =
        static_cast<int>(::SendMessageW(kinds, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        reinterpret_cast<LPARAM>(L"gateway closed")));
    ASSERT_GT(closed, 0);
    Choose(dlg, IDC_EV_KIND, closed);
    EXPECT_TRUE(page.Shown().empty()) << "RTU00001 has not closed";
    ::SetWindowTextW(::GetDlgItem(dlg, IDC_EV_GATEWAY), L"");
    ASSERT_EQ(page.Shown().size(), 1u);
    EXPECT_EQ(page.Shown()[0].gateway, "RTU00002");
    EXPECT_EQ(test::Text(::GetDlgItem(dlg, IDC_EV_COUNT)).rfind(L"1 of ", 0), 0u);
}

// The plot: the span chosen, a silence drawn as a gap, a drag over it zooms
// in and a right-click out.
TEST_F(Win32PagesTest, PlotSpanGapsAndZoom) {
    std::int64_t now = 1700000000;
    platform::SetClockForTesting([&now] { return now; });
    struct Restore {
        ~Restore() { platform::SetClockForTesting({}); }
    } restore;
    CWin32GatewaysPage& page = StartOnGatewaysPage();
    HWND dlg = GatewaysDialog();
    HWND plot = ::GetDlgItem(dlg, IDC_PLOT);
    // One reading two hours before the rest; then every 10 s, a silence of
    // 270 s, and two more.
    test::Gateway a;
    ASSERT_TRUE(a.Connect(Port()));
    const std::int64_t start = now;
    std::uint64_t sent = 0;
    for (std::int64_t at : {0, 7200, 7210, 7220, 7230, 7500, 7510}) {
        now = start + at;
        a.Send(testing::InboundFrame("RTU00001", 0x31,
                                     "1700000000\t7\t#1A#" + std::to_string(at % 7) + "\t"));
        ++sent;
        ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().readings == sent; }));
    }
    page.Refresh();
    HWND list = ::GetDlgItem(dlg, IDC_GATEWAYS_LIST);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ASSERT_EQ(page.PlotPointCount(), 7);
    auto runSizes = [&page] {
        std::vector<std::size_t> sizes;
        for (const auto& run : page.ShownRuns()) {
            sizes.push_back(run.size());
        }
        return sizes;
    };
    EXPECT_EQ(page.Span(), PlotSpan::kHour) << "at first";
    EXPECT_EQ(runSizes(), (std::vector<std::size_t>{4, 2})) << "the last hour, cut at the silence";
    Choose(dlg, IDC_PLOT_SPAN, static_cast<int>(PlotSpan::kAll));
    EXPECT_EQ(runSizes(), (std::vector<std::size_t>{1, 4, 2}));
    Choose(dlg, IDC_PLOT_SPAN, static_cast<int>(PlotSpan::k10Minutes));
    EXPECT_EQ(runSizes(), (std::vector<std::size_t>{4, 2}));

    // Dragged over the left half of the drawn plot: the first run only.
    Print(plot);
    RECT rc;
    ::GetClientRect(plot, &rc);
    const int y = rc.bottom / 2;
    ::SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, y));
    ::SendMessageW(plot, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(rc.right / 4, y));
    ::SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(rc.right / 2, y));
    EXPECT_TRUE(page.Zoomed());
    EXPECT_EQ(runSizes(), (std::vector<std::size_t>{4}));
    // A click is no drag; a right-click zooms out.
    Print(plot);
    ::SendMessageW(plot, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, y));
    ::SendMessageW(plot, WM_LBUTTONUP, 0, MAKELPARAM(11, y));
    EXPECT_EQ(runSizes(), (std::vector<std::size_t>{4}));
    ::SendMessageW(plot, WM_RBUTTONUP, 0, MAKELPARAM(10, y));
    EXPECT_FALSE(page.Zoomed());
    EXPECT_EQ(runSizes(), (std::vector<std::size_t>{4, 2}));
}

// A dark scheme whose grey text and highlight stand out too little on its
// ground: the window has to keep them readable, and the pictures, drawn for
// a light page, are turned round.
TEST_F(Win32PagesTest, ADarkSystemSchemeChosenWhileRunningIsFollowedAndStaysReadable) {
    CWin32GatewaysPage& page = StartOnGatewaysPage();
    HWND dlg = GatewaysDialog();
    HWND list = ::GetDlgItem(dlg, IDC_GATEWAYS_LIST);
    test::Gateway a, b;
    ASSERT_TRUE(a.Connect(Port()));
    a.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#20\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().readings == 1; }));
    test::PumpFor(*window, 1100);  // the store keeps one point a second at first
    a.Send(testing::InboundFrame("RTU00001", 0x31, "1700000060\t7\t#1A#20\t"));
    ASSERT_TRUE(b.Connect(Port()));
    b.Send(testing::InboundFrame("RTU00002", 0x31, "1700000000\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().readings == 3; }));
    b.Close();
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().ActiveCount() == 1; }));
    page.Refresh();
    const int chosen = ShownIndexOf(page, "RTU00001"), departed = ShownIndexOf(page, "RTU00002");
    ASSERT_GE(chosen, 0);
    ASSERT_TRUE(departed >= 0 && page.Table().Departed(page.RowAt(departed)));
    ListView_SetItemState(list, chosen, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ASSERT_EQ(page.PlotPointCount(), 2);

    // Under the light scheme the logo is mostly its white ground.
    auto whiteShare = [](const Printed& p) {
        std::size_t white = 0;
        for (const Rgb& c : p.pixels) {
            white += c.r > 230 && c.g > 230 && c.b > 230 ? 1 : 0;
        }
        return static_cast<double>(white) / static_cast<double>(p.pixels.size());
    };
    ASSERT_GT(whiteShare(Print(Item(IDC_LOGO_PICTURE))), 0.3);

    const COLORREF navy = RGB(0, 40, 110);
    const SystemColours dark({{COLOR_WINDOW, navy},
                              {COLOR_WINDOWTEXT, RGB(255, 255, 255)},
                              {COLOR_BTNFACE, RGB(20, 20, 40)},
                              {COLOR_BTNTEXT, RGB(255, 255, 255)},
                              {COLOR_GRAYTEXT, RGB(60, 70, 110)},
                              {COLOR_HIGHLIGHT, RGB(200, 0, 0)}});
    test::PumpFor(*window, 100);
    const Rgb ground = FromColourRef(navy);

    // The plot: the list's ground, text 4.5:1, its line (the only reddish pixels) 3:1.
    const Printed plot = Print(::GetDlgItem(dlg, IDC_PLOT));
    ASSERT_GT(plot.width, 20);
    EXPECT_EQ(plot.At(1, 1), ground);
    EXPECT_GE(StrongestContrast(plot, ground), kMinTextContrast);
    const double line = StrongestContrast(plot, ground, [](Rgb c) { return c.r > c.b + 40; });
    EXPECT_GE(line, kMinMarkContrast);

    // The table takes the scheme; the departed row's grey text, as its
    // custom draw chooses it, stays 4.5:1 on that ground.
    EXPECT_EQ(ListView_GetBkColor(list), navy);
    EXPECT_EQ(ListView_GetBkColor(::GetDlgItem(dlg, IDC_READINGS_LIST)), navy);
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdr = {list, IDC_GATEWAYS_LIST, static_cast<UINT>(NM_CUSTOMDRAW)};
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(departed);
    draw.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
    ::SendMessageW(dlg, WM_NOTIFY, IDC_GATEWAYS_LIST, reinterpret_cast<LPARAM>(&draw));
    EXPECT_NE(draw.clrText, ::GetSysColor(COLOR_WINDOWTEXT)) << "greyed";
    EXPECT_GE(ContrastRatio(FromColourRef(draw.clrText), ground), kMinTextContrast);

    // The logo turned round: its white ground is the page's dark one now.
    EXPECT_LT(whiteShare(Print(Item(IDC_LOGO_PICTURE))), 0.05);
}

// Ctrl+Tab and Ctrl+PgDn change the page from any control, as in Windows'
// own tabbed dialogs; Tab alone does not.
TEST_F(Win32PagesTest, PageKeysFromAnyControlAndTheTabControlIsATabStop) {
    Start("[setup]\r\n");
    EXPECT_TRUE(::GetWindowLongPtrW(Item(IDC_TAB), GWL_STYLE) & WS_TABSTOP);
    BYTE keys[256], saved[256];
    ::GetKeyboardState(saved);
    std::memcpy(keys, saved, sizeof keys);
    auto press = [&](WPARAM key, bool ctrl, bool shift) {
        keys[VK_CONTROL] = ctrl ? 0x80 : 0;
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(keys);
        MSG m{Item(IDC_PORT_BOX), WM_KEYDOWN, key, 0, 0, {}};
        if (!window->PreTranslate(m)) {
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
        }
    };
    const struct {
        WPARAM key;
        bool ctrl, shift;
        int page;
    } cases[] = {
        {VK_TAB, true, false, 1},  {VK_NEXT, true, false, 2},  {VK_TAB, true, false, 3},
        {VK_TAB, true, false, 0},  {VK_TAB, true, true, 3},    {VK_PRIOR, true, false, 2},
        {VK_TAB, false, false, 2}, {VK_NEXT, false, false, 2},
    };
    for (const auto& c : cases) {
        press(c.key, c.ctrl, c.shift);
        EXPECT_EQ(window->CurrentPage(), c.page) << c.key << c.ctrl << c.shift;
    }
    ::SetKeyboardState(saved);
}

// Tab from the Port box goes round every control of the window and of the
// page shown, in reading order, and back.
TEST_F(Win32PagesTest, TabReachesEveryControlInOrder) {
    Start("[setup]\r\n");
    struct Case {
        int page;
        std::vector<int> ids;  // after the Port box, the check box and the tabs
    };
    const Case cases[] = {
        {0, {IDC_FOLDER_EDIT, IDC_BROWSE, IDC_BY_SENSOR, IDC_UNIX_TIME}},
        {1,
         {IDC_COMMAND_SELECTOR, IDC_SENT_HEX, IDC_SENT_ASCII, IDC_SEND, IDC_DISPLAY_TIME,
          IDC_RECV_HEX, IDC_RECV_ASCII, IDC_RTU_LIST, IDC_FOLLOW_CHOICE, IDC_TRACE_PAUSE,
          IDC_TRACE_CLEAR, IDC_TRACE_SAVE}},
        {2,
         {IDC_GATEWAYS_LIST, IDC_GW_FILTER, IDC_GW_SHOW, IDC_GW_SORT, IDC_GW_DESCENDING,
          IDC_GW_EXPORT, IDC_READINGS_LIST, IDC_PLOT_CHOICE, IDC_PLOT_SPAN}},
        {3, {IDC_EV_GATEWAY, IDC_EV_KIND, IDC_EV_LIST}},
    };
    for (const Case& c : cases) {
        window->SelectPage(c.page);
        std::vector<int> want = {IDC_PORT_BOX, IDC_REG_STARTUP, IDC_TAB};
        want.insert(want.end(), c.ids.begin(), c.ids.end());
        std::vector<int> got;
        ::SetFocus(Item(IDC_PORT_BOX));
        for (HWND at = ::GetFocus(); got.size() < 40;) {
            // An editable drop-down's focus is in its edit field.
            wchar_t cls[16] = {};
            ::GetClassNameW(::GetParent(at), cls, 16);
            got.push_back(
                ::GetDlgCtrlID(::lstrcmpiW(cls, L"ComboBox") == 0 ? ::GetParent(at) : at));
            MSG m{at, WM_KEYDOWN, VK_TAB, 0, 0, {}};
            if (!window->PreTranslate(m)) {
                ADD_FAILURE() << "Tab not taken at " << got.back();
                break;
            }
            at = ::GetFocus();
            if (at == Item(IDC_PORT_BOX)) {
                break;
            }
        }
        EXPECT_EQ(got, want) << "page " << c.page;
    }
}

// The window grows, to the screen when maximised: the tab control and the
// pages' tables and trace boxes take the room.
TEST_F(Win32PagesTest, ResizingAndMaximizeGrowTheTabControlAndThePages) {
    Start("[setup]\r\n");
    HWND main = window->Hwnd();
    EXPECT_TRUE(::GetWindowLongPtrW(main, GWL_STYLE) & WS_THICKFRAME);
    const RECT w = Rect(main), tab = Rect(Item(IDC_TAB));
    HWND list = ::GetDlgItem(window->PageWindow(2), IDC_GATEWAYS_LIST);
    HWND trace = ::GetDlgItem(window->PageWindow(1), IDC_RECV_HEX);
    const RECT l = Rect(list), t = Rect(trace);
    ::SetWindowPos(main, nullptr, 0, 0, w.right - w.left + 300, w.bottom - w.top + 200,
                   SWP_NOMOVE | SWP_NOZORDER);
    const RECT tab2 = Rect(Item(IDC_TAB)), l2 = Rect(list), t2 = Rect(trace);
    EXPECT_EQ(tab2.right - tab2.left, tab.right - tab.left + 300);
    EXPECT_EQ(tab2.bottom - tab2.top, tab.bottom - tab.top + 200);
    EXPECT_EQ(l2.right - l2.left, l.right - l.left + 300);
    EXPECT_GT(l2.bottom - l2.top, l.bottom - l.top + 100) << "three fifths of the height";
    EXPECT_EQ(t2.right - t2.left, t.right - t.left + 300);
    EXPECT_GT(t2.bottom - t2.top, t.bottom - t.top + 40) << "a quarter of the height each";
    ::ShowWindow(main, SW_MAXIMIZE);
    EXPECT_TRUE(::IsZoomed(main));
    EXPECT_GT(Rect(Item(IDC_TAB)).right - Rect(Item(IDC_TAB)).left, tab.right - tab.left);
}

TEST_F(Win32PagesTest, FollowShowsOneGatewaysTraffic) {
    Start("[setup]\r\n");
    window->SelectPage(1);
    HWND dlg = window->PageWindow(1);
    HWND box = ::GetDlgItem(dlg, IDC_RECV_ASCII);
    HWND follow = ::GetDlgItem(dlg, IDC_FOLLOW_CHOICE);
    test::Gateway a, b;
    ASSERT_TRUE(a.Connect(Port()));
    ASSERT_TRUE(b.Connect(Port()));
    a.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#5\t"));
    b.Send(testing::InboundFrame("RTU00002", 0x31, "1700000000\t7\t#1A#6\t"));
    ASSERT_TRUE(WaitFor([&] { return ::SendMessageW(follow, CB_GETCOUNT, 0, 0) == 3; }));
    EXPECT_EQ(::SendMessageW(follow, CB_GETCURSEL, 0, 0), 0) << "all, at first";
    ASSERT_TRUE(WaitFor([&] { return ::GetWindowTextLengthW(box) > 0; }));
    Choose(dlg, IDC_FOLLOW_CHOICE, 2);
    EXPECT_EQ(window->DebugPage().Followed(), "RTU00002");
    EXPECT_EQ(::GetWindowTextLengthW(box), 0) << "a change empties the boxes";
    a.Send(testing::InboundFrame("RTU00001", 0x31, "1700000001\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().frames == 3; }));
    test::PumpFor(*window, 3 * kTraceFlushMs);
    EXPECT_EQ(::GetWindowTextLengthW(box), 0) << "another gateway's traffic";
    b.Send(testing::InboundFrame("RTU00002", 0x31, "1700000001\t7\t#1A#6\t"));
    ASSERT_TRUE(WaitFor([&] { return ::GetWindowTextLengthW(box) > 0; }));
    EXPECT_NE(test::Text(box).find(L"RTU00002"), std::wstring::npos);
}

// Pause holds the boxes still while the trace goes on collecting; Clear
// empties them; Save writes the four under their headings.
TEST_F(Win32PagesTest, TraceToolsPauseClearAndSave) {
    Start("[setup]\r\n");
    window->SelectPage(1);
    HWND dlg = window->PageWindow(1);
    CWin32DebugPage& page = window->DebugPage();
    HWND box = ::GetDlgItem(dlg, IDC_RECV_ASCII);
    test::Gateway g;
    ASSERT_TRUE(g.Connect(Port()));
    g.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return ::GetWindowTextLengthW(box) > 0; }));
    const int shown = ::GetWindowTextLengthW(box);
    ::CheckDlgButton(dlg, IDC_TRACE_PAUSE, BST_CHECKED);
    Command(dlg, IDC_TRACE_PAUSE, BN_CLICKED);
    ASSERT_TRUE(page.Paused());
    g.Send(testing::InboundFrame("RTU00001", 0x31, "1700000001\t7\t#1A#6\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().frames == 2; }));
    test::PumpFor(*window, 3 * kTraceFlushMs);
    EXPECT_EQ(::GetWindowTextLengthW(box), shown) << "paused: the box stands still";
    EXPECT_GT(page.BoxLength(kRecvAsciiBox), static_cast<std::size_t>(shown)) << "still collected";
    ::CheckDlgButton(dlg, IDC_TRACE_PAUSE, BST_UNCHECKED);
    Command(dlg, IDC_TRACE_PAUSE, BN_CLICKED);
    ASSERT_TRUE(WaitFor([&] { return ::GetWindowTextLengthW(box) > shown; }));

    const std::filesystem::path file =
        test::HostPath(folder->Path().substr(0, folder->Path().size() - 1)) / L"trace.txt";
    chosenExportFile = file.wstring();
    Command(dlg, IDC_TRACE_SAVE, BN_CLICKED);
    const std::string saved = FileText(file);
    EXPECT_EQ(saved.rfind("[Server -> RTU, HEX]\r\n", 0), 0u) << saved;
    const std::size_t ascii = saved.find("[RTU -> Server, ASCII]\r\n");
    ASSERT_NE(ascii, std::string::npos) << saved;
    EXPECT_NE(saved.find("RTU00001", ascii), std::string::npos) << saved;
    EXPECT_NE(saved.find("1700000001", ascii), std::string::npos) << "the frame paused over";

    Command(dlg, IDC_TRACE_CLEAR, BN_CLICKED);
    for (int id : CTraceBoxes::kBoxIds) {
        EXPECT_EQ(page.BoxLength(id), 0u) << id;
    }
}

// Boxes open over the window they belong to, not at the screen's top-left.
TEST(Win32Boxes, OpenCentredOverTheirOwner) {
    HWND owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 200, 150, 600,
                                   400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    CWin32MessageBoxes boxes;
    boxes.SetOwner(owner);
    boxes.ShowFileError("C:\\data\\a.csv", "Access is denied.");
    const RECT b = Rect(boxes.FileErrorBox()), o = Rect(owner);
    EXPECT_NEAR((b.left + b.right) / 2, (o.left + o.right) / 2, 1);
    EXPECT_NEAR((b.top + b.bottom) / 2, (o.top + o.bottom) / 2, 1);
    ::SendMessageW(boxes.FileErrorBox(), WM_COMMAND, IDOK, 0);
    ::DestroyWindow(owner);
}

}  // namespace
}  // namespace stowline
