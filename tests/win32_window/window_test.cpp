// The Windows window driven by its control ids and window messages: the
// templates' geometry in dialog units, the system menu's about item, the Port
// box, the Run key from the check box, the close question, the labels, the RX
// light and the trace boxes' emptying rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/frames.h"
#include "common/window_cases.h"
#include "ui/win32/resource.h"
#include "win32_window/win32_support.h"
#include "window_rules/port_box.h"

namespace stowline {
namespace {

using test::IniValue;

using Win32WindowTest = test::WindowFixture;

// A control's rectangle in its dialog's client coordinates.
RECT ControlRect(HWND control) {
    RECT r;
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// As the dialog manager places a control: position and size each mapped.
RECT Units(HWND dialog, int x, int y, int w, int h) {
    RECT r{x, y, w, h};
    ::MapDialogRect(dialog, &r);
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

std::wstring FontFace(HWND dialog) {
    LOGFONTW lf{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return lf.lfFaceName;
}

TEST_F(Win32WindowTest, TemplatesAtTheirRectanglesInDialogUnits) {
    Start("[setup]\r\n");
    struct Case {
        HWND dialog;
        int id, x, y, w, h;
    };
    HWND main = window->Hwnd();
    HWND save = window->PageWindow(0);
    HWND debug = window->PageWindow(1);
    const Case cases[] = {
        {main, IDC_TAB, 7, 84, 433, 298},
        {main, IDC_NETWORK_PICTURE, 7, 7, 44, 35},
        {main, IDC_RX_LED, 165, 25, 11, 10},
        {main, IDC_PORT_BOX, 92, 45, 33, 12},
        {main, IDC_REG_STARTUP, 10, 58, 92, 10},
        {main, 1080, 155, 54, 39, 10},
        {main, 1085, 202, 76, 39, 10},
        {save, IDC_FOLDER_EDIT, 37, 13, 121, 13},
        {save, IDC_BROWSE, 161, 12, 28, 14},
        {save, IDC_UNIX_TIME, 17, 60, 127, 9},
        {debug, IDC_SENT_HEX, 20, 22, 330, 57},
        {debug, IDC_RECV_ASCII, 20, 218, 330, 57},
        {debug, IDC_RECEIVED_COMMAND, 353, 174, 71, 12},
        {debug, IDC_DISPLAY_TIME, 357, 92, 71, 10},
    };
    for (const Case& c : cases) {
        const RECT want = Units(c.dialog, c.x, c.y, c.w, c.h);
        const RECT got = ControlRect(::GetDlgItem(c.dialog, c.id));
        EXPECT_EQ(got.left, want.left) << c.id;
        EXPECT_EQ(got.top, want.top) << c.id;
        EXPECT_EQ(got.right, want.right) << c.id;
        EXPECT_EQ(got.bottom, want.bottom) << c.id;
    }
    RECT client;
    ::GetClientRect(main, &client);
    const RECT size = Units(main, 0, 0, 447, 389);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    EXPECT_EQ(FontFace(main), L"Microsoft Sans Serif");
    EXPECT_EQ(FontFace(save), L"MS Shell Dlg");
    EXPECT_EQ(test::Text(main), L"Stowline");
    EXPECT_EQ(test::Text(Item(IDC_REG_STARTUP)), L" Register Startup program");
    EXPECT_EQ(test::Text(::GetDlgItem(save, IDC_BY_SENSOR)), L" Save separately by sensor");
    EXPECT_EQ(test::Text(::GetDlgItem(debug, IDC_SENT_ASCII_LABEL)), L" A\n S\n C\n  I\n  I");
    // The pages fill the tab control under its tab row; SaveOption is shown.
    EXPECT_EQ(::GetParent(save), Item(IDC_TAB));
    EXPECT_TRUE(::IsWindowVisible(save));
    EXPECT_FALSE(::IsWindowVisible(debug));
    EXPECT_TRUE(::GetWindowLongPtrW(Item(IDC_TAB), GWL_STYLE) & TCS_OWNERDRAWFIXED);
}

TEST_F(Win32WindowTest, StartUpShowsTheSettingsAndWritesThePortBack) {
    Start("[setup]\r\nRegStartup=1\r\nSaveBySensors=1\r\n");
    EXPECT_EQ(window->Core().BackupFolder(), folder->Path()) << "empty path: the program folder";
    EXPECT_EQ(IniValue(folder->Ini(), "Port"), "");
    EXPECT_EQ(::IsDlgButtonChecked(window->Hwnd(), IDC_REG_STARTUP), BST_CHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(window->PageWindow(0), IDC_BY_SENSOR), BST_CHECKED);
    EXPECT_EQ(::IsDlgButtonChecked(window->PageWindow(0), IDC_UNIX_TIME), BST_UNCHECKED);
    EXPECT_EQ(Loaded(IDC_TX_LED), "LedOff.gif");
    EXPECT_EQ(Loaded(IDC_RX_LED), "LedOff.gif");
    EXPECT_EQ(Loaded(IDC_LOGO_PICTURE), "TeskLog.jpg");
    EXPECT_EQ(Loaded(IDC_NETWORK_PICTURE), "") << "nothing loads it before a change";
    EXPECT_TRUE(window->TimerActive(CIndicators::kRxLedTimer));
    EXPECT_GT(Port(), 0);
    // The Debug page's start: "RDataAuto", "0", Display Time off.
    HWND debug = window->PageWindow(1);
    EXPECT_EQ(test::Text(::GetDlgItem(debug, IDC_COMMAND_SELECTOR)), L"RDataAuto");
    EXPECT_EQ(test::Text(::GetDlgItem(debug, IDC_RTU_LIST)), L"0");
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(Win32WindowTest, SystemMenuItemOpensTheAboutBox) {
    Start("[setup]\r\n");
    HMENU menu = ::GetSystemMenu(window->Hwnd(), FALSE);
    wchar_t text[64] = {};
    ASSERT_GT(::GetMenuStringW(menu, CWin32TabDialog::kAboutCommand, text, 64, MF_BYCOMMAND), 0);
    EXPECT_STREQ(text, L"Korvane Information(&A)...");
    // The box is modal: a timer of this thread reads it and closes it.
    static std::wstring version, title;
    static HWND owner;
    static int ticks;
    owner = window->Hwnd();
    version.clear();
    ticks = 0;
    ::SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND about = nullptr;
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND w, LPARAM found) {
                if (w != owner && ::GetDlgItem(w, IDC_VERSION_TEXT) != nullptr) {
                    *reinterpret_cast<HWND*>(found) = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&about));
        if (about == nullptr && ++ticks < 30) {
            return;
        }
        ::KillTimer(nullptr, id);
        if (about != nullptr) {
            version = test::Text(::GetDlgItem(about, IDC_VERSION_TEXT));
            title = test::Text(::GetDlgItem(about, IDC_VERSION_TITLE));
            EXPECT_EQ(::GetWindow(about, GW_OWNER), owner) << "modal to the main window";
            ::SendMessageW(about, WM_COMMAND, IDOK, 0);
        }
    });
    ::SendMessageW(window->Hwnd(), WM_SYSCOMMAND, CWin32TabDialog::kAboutCommand, 0);
    EXPECT_EQ(version, L"A21.1231");
    EXPECT_EQ(title, L"Version : ");
    EXPECT_FALSE(window->Closed());
}

void Type(HWND box, const std::string& keys) {
    for (char c : keys) {
        ::SendMessageW(box, WM_CHAR, static_cast<WPARAM>(c), 0);
    }
}

TEST_F(Win32WindowTest, PortBoxWritesEveryChangeAndRefusesWhatIsNoPort) {
    Start("[setup]\r\nPort=7000\r\n");
    HWND port = Item(IDC_PORT_BOX);
    ::SetFocus(port);
    ::SetWindowTextW(port, L"");
    EXPECT_EQ(IniValue(folder->Ini(), "Port"), "");
    for (const char* expected : {"5", "50", "502"}) {
        Type(port, std::string(1, expected[std::strlen(expected) - 1]));
        EXPECT_EQ(IniValue(folder->Ini(), "Port"), expected);
    }
    EXPECT_EQ(window->PortTextMember(), "502");
    for (const testing::PortTypingCase& c : testing::kPortTypingCases) {
        ::SetWindowTextW(port, L"");
        Type(port, c.keys);
        EXPECT_EQ(test::Text(port), WideText(c.shown)) << c.keys;
        EXPECT_EQ(IniValue(folder->Ini(), "Port"), c.stored) << c.keys;
        EXPECT_EQ(window->PortNote(), c.outOfRange ? kPortOutOfRangeNote : "") << c.keys;
        EXPECT_EQ(test::Text(Item(IDC_PORT_NOTE)), WideText(window->PortNote()))
            << "said on the line under the box";
    }
    // The port taken is the last one in range.
    ::SetWindowTextW(port, L"");
    Type(port, "70000");
    EXPECT_EQ(window->PortBoxText(), "7000");
}

TEST_F(Win32WindowTest, EnterInThePortBoxListensAndEnterOrEscapeNeverEnd) {
    Start("[setup]\r\n");
    const int first = Port();
    const int second = test::FreePort();
    HWND port = Item(IDC_PORT_BOX);
    ::SetFocus(port);
    ::SetWindowTextW(port, WideText(std::to_string(second)).c_str());
    EXPECT_EQ(Port(), first) << "typing alone does not move the listener";
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        MSG m{port, WM_KEYDOWN, key, 0, 0, {}};
        EXPECT_TRUE(window->PreTranslate(m));
        test::PumpFor(*window, 20);
        EXPECT_FALSE(window->Closed()) << key;
    }
    EXPECT_EQ(Port(), second);
    EXPECT_EQ(IniValue(folder->Ini(), "Port"), std::to_string(second));
    // Enter and Escape elsewhere: still running.
    ::SetFocus(Item(IDC_REG_STARTUP));
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        MSG m{Item(IDC_REG_STARTUP), WM_KEYDOWN, key, 0, 0, {}};
        window->PreTranslate(m);
        test::PumpFor(*window, 20);
        EXPECT_FALSE(window->Closed()) << key;
    }
    EXPECT_EQ(::IsDlgButtonChecked(window->Hwnd(), IDC_REG_STARTUP), BST_UNCHECKED);
}

std::wstring RunValue() {
    wchar_t buf[1024] = {};
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       L"Stowline", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
        return L"<none>";
    }
    return buf;
}

TEST_F(Win32WindowTest, TwoClicksOnRegisterSetAndRemoveTheRunValue) {
    Start("[setup]\r\nRegStartup=0\r\n");
    HWND reg = Item(IDC_REG_STARTUP);
    ::SendMessageW(reg, BM_CLICK, 0, 0);
    EXPECT_EQ(IniValue(folder->Ini(), "RegStartup"), "1");
    EXPECT_EQ(::IsDlgButtonChecked(window->Hwnd(), IDC_REG_STARTUP), BST_CHECKED);
    EXPECT_EQ(RunValue(), L"\"C:\\Program Files\\Stowline\\stowline.exe\"");
    ::SendMessageW(reg, BM_CLICK, 0, 0);
    EXPECT_EQ(IniValue(folder->Ini(), "RegStartup"), "0");
    EXPECT_EQ(RunValue(), L"<none>");
    EXPECT_TRUE(boxes.texts.empty()) << "a missing value is no error";
}

TEST_F(Win32WindowTest, ClosingAsksWhileGatewaysAreConnected) {
    Start("[setup]\r\n");
    ::SendMessageW(window->Hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(window->Closed()) << "no gateway: closes at once";
    EXPECT_TRUE(boxes.questions.empty());
    for (const testing::CloseCase& c : testing::kCloseCases) {
        Start("[setup]\r\n");
        boxes.questions.clear();
        boxes.answer = c.answer;
        std::vector<std::unique_ptr<test::Gateway>> gateways;
        for (int i = 0; i < c.gateways; ++i) {
            gateways.push_back(std::make_unique<test::Gateway>());
            ASSERT_TRUE(gateways.back()->Connect(Port()));
        }
        ASSERT_TRUE(WaitFor([&] { return window->Core().Server().ActiveCount() == c.gateways; }));
        ::SendMessageW(window->Hwnd(), WM_CLOSE, 0, 0);
        EXPECT_EQ(window->Closed(), c.answer) << c.question;
        EXPECT_EQ(boxes.questions, std::vector<std::string>{c.question});
        EXPECT_EQ(window->Core().Server().ActiveCount(), c.gateways)
            << "the question closes nothing";
    }
}

TEST_F(Win32WindowTest, Message1031EndsWithoutAsking) {
    Start("[setup]\r\n");
    test::Gateway g;
    ASSERT_TRUE(g.Connect(Port()));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().ActiveCount() == 1; }));
    EXPECT_EQ(::SendMessageW(window->Hwnd(), CWin32TabDialog::kEndMessage, 0, 0), 1);
    EXPECT_TRUE(WaitFor([&] { return window->Closed(); }));
    EXPECT_TRUE(boxes.questions.empty());
}

TEST_F(Win32WindowTest, LabelsShowTheGatewaysAndTheLinkPictureFollows) {
    Start("[setup]\r\n");
    std::vector<std::unique_ptr<test::Gateway>> gateways;
    for (int i = 1; i <= 4; ++i) {
        gateways.push_back(std::make_unique<test::Gateway>());
        ASSERT_TRUE(gateways.back()->Connect(Port()));
        gateways.back()->Send(
            testing::InboundFrame("RTU0000" + std::to_string(i), 0x31, "1700000000\tx\t"));
    }
    ASSERT_TRUE(WaitFor([&] { return window->GatewayLabel(3) == "RTU00004"; }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(test::Text(Item(1080 + i)), WideText("RTU0000" + std::to_string(i + 1)));
    }
    EXPECT_EQ(Loaded(IDC_NETWORK_PICTURE), "ON.gif");
    EXPECT_TRUE(window->Picture(IDC_NETWORK_PICTURE).IsAnimated());
    EXPECT_EQ(test::Text(::GetDlgItem(window->PageWindow(1), IDC_RECEIVED_COMMAND)), L"RDataAuto");
    gateways[1]->Close();
    ASSERT_TRUE(WaitFor([&] { return window->GatewayLabel(1).empty(); }));
    EXPECT_EQ(window->GatewayLabel(0), "RTU00001");
    for (auto& g : gateways) {
        g->Close();
    }
    ASSERT_TRUE(WaitFor([&] { return Loaded(IDC_NETWORK_PICTURE) == "OFF.gif"; }));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(Win32WindowTest, RxLightGoesOff300msAfterTheLastBlock) {
    Start("[setup]\r\n");
    for (int i = 0; i < 4; ++i) {
        window->SetRxLed(1);
        EXPECT_EQ(Loaded(IDC_RX_LED), "LedOn.gif");
        test::PumpFor(*window, 100);
        EXPECT_EQ(Loaded(IDC_RX_LED), "LedOn.gif") << "blocks every 100 ms keep it on";
    }
    window->SetRxLed(1);
    const DWORD t0 = ::GetTickCount();
    ASSERT_TRUE(WaitFor([&] { return Loaded(IDC_RX_LED) == "LedOff.gif"; }, 2000));
    const DWORD elapsed = ::GetTickCount() - t0;
    EXPECT_GE(elapsed, 280u);
    EXPECT_LT(elapsed, 700u);
    EXPECT_TRUE(window->TimerActive(CIndicators::kRxLedTimer));
}

TEST_F(Win32WindowTest, TraceBoxEmptiesPast25000Characters) {
    Start("[setup]\r\n");
    CWin32DebugPage& page = window->DebugPage();
    const std::string frame = testing::InboundFrame("RTU00001", 0x31, "1700000000\tx\t");
    HWND box = ::GetDlgItem(window->PageWindow(1), kRecvHexBox);
    std::size_t before = 0;
    for (int i = 0; i < 2000; ++i) {
        before = page.BoxLength(kRecvHexBox);
        window->Core().Protocol().ProcessReceivedFrame(
            1, reinterpret_cast<const std::uint8_t*>(frame.data()), static_cast<int>(frame.size()));
        if (page.BoxLength(kRecvHexBox) < before) {
            break;
        }
    }
    ASSERT_GT(before, 25000u) << "emptied only past the limit";
    const std::size_t after = page.BoxLength(kRecvHexBox);
    EXPECT_LT(after, 1000u) << "emptied, then this frame's lines";
    // The control's own length counts each line break as two characters.
    const std::string text = page.BoxText(kRecvHexBox);
    EXPECT_EQ(text.size(), after);
    EXPECT_EQ(static_cast<std::size_t>(::GetWindowTextLengthW(box)), after);
    EXPECT_NE(text.find("\r\n"), std::string::npos);
}

// Appends wait: in a shown box at most the flush time, in a hidden one until
// its page is shown; the emptying rule counts them all the same.
TEST_F(Win32WindowTest, TraceAppendsWaitForTheBoxToBeShown) {
    Start("[setup]\r\n");
    CWin32DebugPage& page = window->DebugPage();
    HWND box = ::GetDlgItem(window->PageWindow(1), kRecvAsciiBox);
    const std::string frame = testing::InboundFrame("RTU00001", 0x31, "1700000000\tx\t");
    auto feed = [&] {
        window->Core().Protocol().ProcessReceivedFrame(
            1, reinterpret_cast<const std::uint8_t*>(frame.data()), static_cast<int>(frame.size()));
    };
    feed();
    test::PumpFor(*window, 3 * kTraceFlushMs);
    EXPECT_EQ(::GetWindowTextLengthW(box), 0) << "hidden: nothing put in yet";
    const std::size_t waiting = page.BoxLength(kRecvAsciiBox);
    EXPECT_GT(waiting, frame.size());
    window->SelectPage(1);
    EXPECT_EQ(static_cast<std::size_t>(::GetWindowTextLengthW(box)), waiting)
        << "put in when shown";
    feed();
    EXPECT_EQ(static_cast<std::size_t>(::GetWindowTextLengthW(box)), waiting);
    ASSERT_TRUE(
        WaitFor([&] { return static_cast<std::size_t>(::GetWindowTextLengthW(box)) > waiting; },
                10 * kTraceFlushMs));
    EXPECT_EQ(page.BoxLength(kRecvAsciiBox), static_cast<std::size_t>(::GetWindowTextLengthW(box)));
}

// The recorder's error box does not block: it is on screen while the window
// goes on, and takes later failures into it instead of a box each.
TEST(Win32FileErrorBox, ShownWithoutBlockingAndFoldsLaterFailures) {
    CWin32MessageBoxes boxes;
    boxes.ShowFileError("C:\\data\\a.csv", "Access is denied.");
    HWND box = boxes.FileErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(::IsWindowVisible(box));
    boxes.ShowFileError("C:\\data\\b.csv", "The disk is full.");
    EXPECT_EQ(boxes.FileErrorBox(), box) << "no second box";
    const std::wstring text = test::Text(::GetDlgItem(box, IDC_FILE_ERROR_TEXT));
    EXPECT_EQ(text.rfind(L"C:\\data\\a.csv: Access is denied.", 0), 0u);
    EXPECT_NE(text.find(L"1 more failure; last: C:\\data\\b.csv: The disk is full."),
              std::wstring::npos);
    ::SendMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(boxes.FileErrorBox(), nullptr);
    EXPECT_FALSE(::IsWindow(box));
}

TEST_F(Win32WindowTest, GatewaysPageRefreshesOnlyWhileShown) {
    Start("[setup]\r\nStaleMinutes=30\r\n");
    test::Gateway g;
    ASSERT_TRUE(g.Connect(Port()));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().ActiveCount() == 1; }));
    CWin32GatewaysPage& page = window->GatewaysPage();
    EXPECT_FALSE(page.Refreshing());
    EXPECT_EQ(page.Table().RowCount(), 0) << "never refreshed while hidden";
    window->SelectPage(2);
    EXPECT_TRUE(page.Refreshing());
    EXPECT_EQ(page.Table().RowCount(), 1);
    HWND list = ::GetDlgItem(window->PageWindow(2), IDC_GATEWAYS_LIST);
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
    const std::wstring totals =
        test::Text(::GetDlgItem(window->PageWindow(2), IDC_GATEWAYS_TOTALS));
    EXPECT_EQ(totals.rfind(L"Connections 1/99", 0), 0u) << Utf8Text(totals);
    window->SelectPage(0);
    EXPECT_FALSE(page.Refreshing());
    EXPECT_FALSE(::IsWindowVisible(window->PageWindow(2)));
}

}  // namespace
}  // namespace stowline
