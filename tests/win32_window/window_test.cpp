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

// Typing saves nothing (what is no digit is refused key by key); Enter or
// focus-out offers the text, and only a whole port from 1 to 65535 is taken
// (saved and listened on); the rest is said beside the box, and the port in
// force stays.
TEST_F(Win32WindowTest, PortBoxTakesOnlyAWholePortWhenOffered) {
    const int first = test::FreePort();
    const int second = test::FreePort();
    struct Case {
        std::string typed, shown;
        bool byEnter;  // else the box loses the focus
        int takenPort;
        const char* said;
    };
    const Case cases[] = {
        {"70000", "70000", true, first, "70000 is out of range: not saved (1 to 65535)"},
        {"0", "0", false, first, "0 is no port: not saved (1 to 65535)"},
        {"", "", true, first, "An empty port is not saved"},
        {std::to_string(second), std::to_string(second), false, second, ""},
        {"65536", "65536", false, second, "65536 is out of range"},
    };
    Start("[setup]\r\nPort=" + std::to_string(first) + "\r\n");
    HWND port = Item(IDC_PORT_BOX);
    for (const Case& c : cases) {
        const std::string before = IniValue(folder->Ini(), "Port");
        ::SetFocus(port);
        ::SetWindowTextW(port, L"");
        Type(port, c.typed);
        EXPECT_EQ(test::Text(port), WideText(c.shown)) << c.typed;
        EXPECT_EQ(IniValue(folder->Ini(), "Port"), before) << c.typed << ": typing saves nothing";
        if (c.byEnter) {
            MSG m{port, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
            EXPECT_TRUE(window->PreTranslate(m));
        } else {
            ::SetFocus(Item(IDC_REG_STARTUP));
        }
        EXPECT_EQ(IniValue(folder->Ini(), "Port"), std::to_string(c.takenPort)) << c.typed;
        EXPECT_EQ(Port(), c.takenPort) << c.typed;
        const std::string note = Utf8Text(test::Text(Item(IDC_PORT_NOTE)));
        const std::string listening = "Listening on port " + std::to_string(c.takenPort);
        EXPECT_EQ(note.rfind(listening, 0), 0u) << c.typed << ": " << note;
        EXPECT_NE(note.find(c.said), std::string::npos) << c.typed << ": " << note;
        EXPECT_EQ(note == listening + ".", std::string(c.said).empty()) << c.typed << ": " << note;
    }
    // What is no digit is refused as it is typed.
    ::SetFocus(port);
    ::SetWindowTextW(port, L"");
    Type(port, "6x-");
    EXPECT_EQ(test::Text(port), L"6");
    EXPECT_FALSE(window->Closed());
}

// A port another program holds: said beside the box and in the title, and
// tried again until it is free.
TEST_F(Win32WindowTest, BusyPortIsSaidAndTriedAgain) {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
    SOCKET holder = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const int busy = ntohs(a.sin_port);
    Start("[setup]\r\nPort=" + std::to_string(busy) + "\r\n");
    EXPECT_EQ(Port(), 0);
    const std::string note = Utf8Text(test::Text(Item(IDC_PORT_NOTE)));
    EXPECT_EQ(note.rfind("Not listening: port " + std::to_string(busy), 0), 0u) << note;
    window->UpdateAttention();
    const std::string title = Utf8Text(test::Text(window->Hwnd()));
    EXPECT_NE(title.find("port " + std::to_string(busy)), std::string::npos) << title;
    ::closesocket(holder);
    ASSERT_TRUE(WaitFor([&] { return Port() == busy; }, 5000)) << "tried again";
    window->UpdateAttention();
    EXPECT_EQ(test::Text(window->Hwnd()), L"Stowline");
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
    HWND box = ::GetDlgItem(window->PageWindow(1), IDC_RECV_HEX);
    window->SelectPage(1);  // the trace is built for a page on show only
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

// A hidden page gets no trace text (none is built); on a shown one the
// appends wait at most the flush time, and the emptying rule counts them.
TEST_F(Win32WindowTest, TraceAppendsWaitForTheBoxToBeShown) {
    Start("[setup]\r\n");
    CWin32DebugPage& page = window->DebugPage();
    HWND box = ::GetDlgItem(window->PageWindow(1), IDC_RECV_ASCII);
    const std::string frame = testing::InboundFrame("RTU00001", 0x31, "1700000000\tx\t");
    auto feed = [&] {
        window->Core().Protocol().ProcessReceivedFrame(
            1, reinterpret_cast<const std::uint8_t*>(frame.data()), static_cast<int>(frame.size()));
    };
    feed();
    test::PumpFor(*window, 3 * kTraceFlushMs);
    EXPECT_EQ(page.BoxLength(kRecvAsciiBox), 0u) << "hidden: no trace text";
    window->SelectPage(1);
    EXPECT_EQ(::GetWindowTextLengthW(box), 0);
    feed();
    const std::size_t waiting = page.BoxLength(kRecvAsciiBox);
    EXPECT_GT(waiting, frame.size());
    EXPECT_EQ(::GetWindowTextLengthW(box), 0) << "waits for the flush";
    ASSERT_TRUE(
        WaitFor([&] { return static_cast<std::size_t>(::GetWindowTextLengthW(box)) == waiting; },
                10 * kTraceFlushMs));
    EXPECT_EQ(page.BoxLength(kRecvAsciiBox), static_cast<std::size_t>(::GetWindowTextLengthW(box)));
}

// The recorder's error box does not block: it is on screen while the window
// goes on, and takes later failures into it instead of a box each.
TEST(Win32FileErrorBox, OncePerEpisodeWithoutBlockingCountingLaterFailures) {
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
    boxes.ShowFileError("C:\\data\\c.csv", "The disk is full.");
    EXPECT_EQ(boxes.FileErrorBox(), nullptr) << "the same episode: no box after OK";
    boxes.FileErrorsAcknowledged();
    boxes.ShowFileError("C:\\data\\d.csv", "The disk is full.");
    ASSERT_NE(boxes.FileErrorBox(), nullptr) << "acknowledged: the next failure is news";
    ::SendMessageW(boxes.FileErrorBox(), WM_COMMAND, IDOK, 0);
}

// "Overflow ListenSocket " does not stop the window, and one is on screen at
// a time.
TEST(Win32NoticeBox, DoesNotBlockAndShowsOneAtATime) {
    CWin32MessageBoxes boxes;
    boxes.ShowNotice("All 99 slots are in use");
    HWND box = boxes.NoticeBox();
    ASSERT_NE(box, nullptr) << "returned with the box on screen";
    EXPECT_TRUE(::IsWindowVisible(box));
    boxes.ShowNotice("All 99 slots are in use");
    EXPECT_EQ(boxes.NoticeBox(), box);
    ::SendMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(boxes.NoticeBox(), nullptr);
    EXPECT_FALSE(::IsWindow(box));
}

// The table full: told once each time it becomes full, not at every refill.
TEST_F(Win32WindowTest, FullTableIsToldOncePerFilling) {
    Start("[setup]\r\n");
    IServerWindow& w = *window;
    w.ShowMessage("Overflow ListenSocket ");
    w.ShowMessage("Overflow ListenSocket ");
    EXPECT_EQ(boxes.texts.size(), 1u);
    window->UpdateAttention();  // its look finds slots free
    w.ShowMessage("Overflow ListenSocket ");
    EXPECT_EQ(boxes.texts.size(), 2u);
}

// A failing backup folder: the file errors in the title, and "Clear file
// errors" sets the window's count to 0.
TEST_F(Win32WindowTest, FileErrorsCountInTheTitleUntilCleared) {
    Start("[setup]\r\npath=Q:\\nowhere\\\r\n");
    test::Gateway g;
    ASSERT_TRUE(g.Connect(Port()));
    g.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#5\t"));
    ASSERT_TRUE(WaitFor([&] { return window->Core().Server().Totals().fileErrors > 0; }));
    window->UpdateAttention();
    EXPECT_EQ(test::Text(window->Hwnd()).rfind(L"Stowline (", 0), 0u);
    EXPECT_NE(test::Text(window->Hwnd()).find(L"file error"), std::wstring::npos);
    EXPECT_EQ(boxes.fileErrors.size(), 1u);
    window->SelectPage(CWin32TabDialog::kGatewaysPage);
    HWND clear =
        ::GetDlgItem(window->PageWindow(CWin32TabDialog::kGatewaysPage), IDC_GW_CLEAR_ERRORS);
    EXPECT_TRUE(::IsWindowEnabled(clear));
    ::SendMessageW(window->PageWindow(CWin32TabDialog::kGatewaysPage), WM_COMMAND,
                   MAKEWPARAM(IDC_GW_CLEAR_ERRORS, BN_CLICKED), reinterpret_cast<LPARAM>(clear));
    EXPECT_EQ(test::Text(window->Hwnd()), L"Stowline");
    EXPECT_FALSE(::IsWindowEnabled(clear));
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
