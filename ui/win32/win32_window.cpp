#include "ui/win32/win32_window.h"

#include <commctrl.h>

#include <algorithm>

#include "net/gateway_server.h"
#include "platform/clock.h"
#include "platform/host_address.h"
#include "platform/port_claim.h"
#include "platform/program_folder.h"
#include "platform/stderr_line.h"
#include "settings/lang_ini.h"
#include "stowline_version.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_text.h"
#include "window_rules/close_question.h"
#include "window_rules/colours.h"
#include "window_rules/port_box.h"
#include "window_rules/setup_actions.h"
#include "window_rules/window_text.h"

namespace stowline {

namespace {

constexpr const char* kVersionText = kProgramVersion;
constexpr int kTabTextBuffer = 99;
constexpr int kGatewayLabelCount = 6;
constexpr UINT kDeferredEnd = WM_APP + 1;  // WM_USER+n are the design's messages
const wchar_t* const kTabTexts[CWin32TabDialog::kPageCount] = {L"SaveOption", L"Debug", L"Gateways",
                                                               L"Events"};

COLORREF Colour(Rgb c) {
    return RGB(c.r, c.g, c.b);
}

Rgb FromColour(COLORREF c) {
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

}  // namespace

CWin32TabDialog::CWin32TabDialog(Win32WindowOptions options)
    : options_(std::move(options)),
      boxes_(options_.boxes != nullptr ? options_.boxes : &win32Boxes_) {
    core_ =
        std::make_unique<CCollector>(loop_, static_cast<IServerWindow&>(*this),
                                     static_cast<ICollectorHost&>(*this), options_.programFolder);
    core_->KeepReadings(&readings_);
    // Every event told on stderr, also listed on the Events page (from the
    // thread that tells it; the log locks itself).
    core_->ListenToEvents([this](const platform::ReportedEvent& e) {
        eventLog_.Add(platform::NowMillis(), std::string(e.kind), std::string(e.gateway),
                      std::string(e.message));
    });
    events_ = std::make_unique<CWin32EventsPage>(eventLog_);
    setup_ = std::make_unique<CWin32SetupPage>(*core_, options_.chooseFolder);
    debug_ = std::make_unique<CWin32DebugPage>(*core_, *boxes_);
    debug_->SetTraceFileChooser(options_.chooseTraceFile);
    for (int id : {int{CIndicators::kNetworkPicture}, IDC_LOGO_PICTURE, int{CIndicators::kTxLed},
                   int{CIndicators::kRxLed}}) {
        pictures_[id];
    }
    // Drawn for a light page: on a dark one their lightness is turned round.
    pictures_[CIndicators::kNetworkPicture].SetTurnedOnDarkPage(true);
    pictures_[IDC_LOGO_PICTURE].SetTurnedOnDarkPage(true);
}

CWin32TabDialog::~CWin32TabDialog() {
    // The collector's sockets first (they report to the window), then the
    // pages and the pictures with the window.
    core_->Stop();
    if (hwnd_ != nullptr) {
        ended_ = true;
        ::DestroyWindow(hwnd_);
    }
    events_.reset();
    gateways_.reset();
    debug_.reset();
    setup_.reset();
    core_.reset();
    for (HICON icon : {icon_, smallIcon_}) {
        if (icon != nullptr) {
            ::DestroyIcon(icon);
        }
    }
}

bool CWin32TabDialog::Create() {
    win32Boxes_.SetOwner(nullptr);
    hwnd_ = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MAIN), nullptr,
                                 DialogProc, reinterpret_cast<LPARAM>(this));
    if (hwnd_ == nullptr) {
        return false;
    }
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
    return true;
}

bool CWin32TabDialog::PreTranslate(MSG& msg) {
    if (PageKey(msg) || TabKey(msg)) {
        return true;
    }
    for (HWND box : {win32Boxes_.FileErrorBox(), win32Boxes_.NoticeBox()}) {
        if (box != nullptr && ::IsDialogMessageW(box, &msg)) {
            return true;
        }
    }
    // A page's own dialog keys (its mnemonics, arrows in a group) go to the page.
    HWND page = PageWindow(currentPage_);
    if (page != nullptr && ::IsChild(page, msg.hwnd) && ::IsDialogMessageW(page, &msg)) {
        return true;
    }
    return hwnd_ != nullptr && ::IsDialogMessageW(hwnd_, &msg);
}

int CWin32TabDialog::Run() {
    MSG msg;
    while (hwnd_ != nullptr && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!PreTranslate(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return 0;
}

void CWin32TabDialog::EndOnStopRequest(int fd) {
    loop_.WatchFd(fd, platform::IEventLoop::kReadable, [this](unsigned) { End(); });
}

HWND CWin32TabDialog::PageWindow(int i) const {
    switch (i) {
        case 0:
            return setup_ ? setup_->Hwnd() : nullptr;
        case 1:
            return debug_ ? debug_->Hwnd() : nullptr;
        case 2:
            return gateways_ ? gateways_->Hwnd() : nullptr;
        case 3:
            return events_ ? events_->Hwnd() : nullptr;
        default:
            return nullptr;
    }
}

INT_PTR CALLBACK CWin32TabDialog::DialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(dlg, DWLP_USER, lParam);
        reinterpret_cast<CWin32TabDialog*>(lParam)->hwnd_ = dlg;
    }
    auto* self = reinterpret_cast<CWin32TabDialog*>(::GetWindowLongPtrW(dlg, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(dlg, DWLP_USER, 0);
        self->hwnd_ = nullptr;
        ::PostMessageW(nullptr, WM_NULL, 0, 0);  // Run's GetMessage returns and sees it
        return FALSE;
    }
    return self->OnMessage(message, wParam, lParam);
}

INT_PTR CWin32TabDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == static_cast<WPARAM>(kAboutCommand)) {
                ShowAbout();
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_CLOSE:
            OnClose();
            return TRUE;
        case WM_SIZE:
            OnSize();
            return FALSE;
        case WM_GETMINMAXINFO: {
            // Never smaller than the template: a smaller window would cut it.
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            if (designSize_.cx > 0) {
                const RECT work = WorkAreaOf(hwnd_);
                info->ptMinTrackSize = {std::min<LONG>(designSize_.cx, work.right - work.left),
                                        std::min<LONG>(designSize_.cy, work.bottom - work.top)};
            }
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == kAttentionTimer) {
                UpdateAttention();
                return TRUE;
            }
            if (wParam == static_cast<WPARAM>(CIndicators::kRxLedTimer)) {
                ::KillTimer(hwnd_, wParam);
                activeTimers_.erase(CIndicators::kRxLedTimer);
                indicators_.OnRxLedTimer();
                return TRUE;
            }
            return FALSE;
        case WM_SYSCOLORCHANGE:
            FollowSystemColours(wParam, lParam);
            return TRUE;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlType == ODT_TAB) {
                DrawTab(*item);
                return TRUE;
            }
            return FALSE;
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == IDC_TAB && hdr->code == TCN_SELCHANGE) {
                SelectPage(TabCtrl_GetCurSel(Item(IDC_TAB)));
                return TRUE;
            }
            return FALSE;
        }
        default:
            if (message == kEndMessage) {
                // Returns 1 to the sender first; the window ends right after.
                ::PostMessageW(hwnd_, kDeferredEnd, 0, 0);
                ::SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 1);
                return TRUE;
            }
            if (message == kDeferredEnd) {
                End();
                return TRUE;
            }
            if (message >= kWmUser + 1 && message <= kWmUser + 5) {
                ::SetWindowLongPtrW(
                    hwnd_, DWLP_MSGRESULT,
                    core_->Server().SendMessage(message, wParam, reinterpret_cast<void*>(lParam)));
                return TRUE;
            }
            return FALSE;
    }
}

void CWin32TabDialog::OnInitDialog() {
    // The about item in the system menu.
    wchar_t about[128] = {};
    if (::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 128) > 0) {
        if (HMENU menu = ::GetSystemMenu(hwnd_, FALSE)) {
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(menu, MF_STRING, kAboutCommand, about);
        }
    }
    // The program icon, large and small.
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    icon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON,
                                            ::GetSystemMetrics(SM_CXICON),
                                            ::GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    win32Boxes_.SetOwner(hwnd_);
    for (auto& [id, picture] : pictures_) {
        picture.Attach(Item(id));
    }
    // The program folder; the indicators.
    programFolder_ = core_->ProgramFolder();
    programPath_ = options_.programPath.empty() ? platform::ProgramPath() : options_.programPath;
    indicators_.ShowTxLed();
    SetRxLed(0);
    // The gateway IDs of the connection table, the settings.
    const StartupSettings& s = core_->LoadSettings();
    regStartup_ = s.regStartup;
    portText_ = s.portText;
    portBox_ = CPortBox(portText_);
    portClaim_ = std::make_unique<platform::CPortClaim>(core_->Settings().FileName());
    // The tab control and its pages.
    HWND tab = Item(IDC_TAB);
    for (int i = 0; i < kPageCount; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(kTabTexts[i]);
        TabCtrl_InsertItem(tab, i, &item);
    }
    TabCtrl_SetCurSel(tab, 0);
    currentPage_ = 0;
    gateways_ = std::make_unique<CWin32GatewaysPage>(*core_, s.staleMinutes, &readings_, *boxes_,
                                                     options_.chooseExportFile);
    gateways_->SetFileErrorCount(&fileErrorCount_, [this] { AcknowledgeFileErrors(); });
    setup_->Create(tab, IDD_SAVEOPTION_PAGE);
    debug_->Create(tab, IDD_DEBUG_PAGE);
    gateways_->Create(tab, IDD_GATEWAYS_PAGE);
    events_->Create(tab, IDD_EVENTS_PAGE);
    PlacePages();
    for (CWin32Page* page :
         {static_cast<CWin32Page*>(setup_.get()), static_cast<CWin32Page*>(debug_.get()),
          static_cast<CWin32Page*>(gateways_.get()), static_cast<CWin32Page*>(events_.get())}) {
        page->TakeSizeAsDesign();
    }
    ::ShowWindow(PageWindow(0), SW_SHOW);
    ::ShowWindow(PageWindow(1), SW_HIDE);
    ::ShowWindow(PageWindow(2), SW_HIDE);
    ::ShowWindow(PageWindow(3), SW_HIDE);
    ::SetWindowLongPtrW(tab, GWL_STYLE, ::GetWindowLongPtrW(tab, GWL_STYLE) | TCS_OWNERDRAWFIXED);
    // "Connected Gateway" reaches 5 units into the tab control's rectangle,
    // beside the tabs: the tab control goes under it so the frame is whole.
    ::SetWindowPos(tab, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::InvalidateRect(tab, nullptr, TRUE);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
    // The logo.
    ShowPicture(IDC_LOGO_PICTURE, "TeskLog.jpg");
    // The port text into the Port box; the collector writes it back as "Port".
    settingPortBox_ = true;
    ::SetDlgItemTextW(hwnd_, IDC_PORT_BOX, WideText(portText_).c_str());
    settingPortBox_ = false;
    lastGoodPort_ = WindowText(Item(IDC_PORT_BOX));
    portText_ = PortBoxText();
    core_->Serve();
    // The host address; the check box.
    ::SetDlgItemTextW(hwnd_, IDC_HOST_ADDRESS, WideText(platform::HostAddress()).c_str());
    ::CheckDlgButton(hwnd_, IDC_REG_STARTUP, regStartup_ != 0 ? BST_CHECKED : BST_UNCHECKED);
    // The template's size is the least the window takes; it grows from there.
    // From the template, not from the window: on a screen lower than the
    // template the system has already made the window fit.
    RECT w{0, 0, kDesignWidth, kDesignHeight};
    ::MapDialogRect(hwnd_, &w);
    designClient_ = {w.right, w.bottom};
    ::AdjustWindowRectEx(&w, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
    designSize_ = {w.right - w.left, w.bottom - w.top};
    ::GetWindowRect(tab, &tabDesign_);
    ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&tabDesign_), 2);
    FitIntoWorkArea();
    ::SetTimer(hwnd_, kAttentionTimer, CGatewaysTable::kAttentionMs, nullptr);
    UpdateAttention();
}

void CWin32TabDialog::FitIntoWorkArea() {
    // The template's size where the screen has room, else the room it has;
    // centred on it.
    const RECT work = WorkAreaOf(hwnd_);
    const int w = std::min<int>(designSize_.cx, work.right - work.left);
    const int h = std::min<int>(designSize_.cy, work.bottom - work.top);
    ::SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2,
                   work.top + (work.bottom - work.top - h) / 2, w, h,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin32TabDialog::OnSize() {
    // The tab control keeps its place and its margins to the right and below,
    // and takes whatever the window has beyond its template size.
    if (designSize_.cx == 0) {
        return;
    }
    RECT c;
    ::GetClientRect(hwnd_, &c);
    const int designClientW = designClient_.cx, designClientH = designClient_.cy;
    // Narrower than the template never; lower only where the screen is (1024
    // by 600): the pages then give up height.
    const int dw = std::max<int>(0, c.right - designClientW);
    const int dh = c.bottom - designClientH;
    ::SetWindowPos(Item(IDC_TAB), nullptr, tabDesign_.left, tabDesign_.top,
                   tabDesign_.right - tabDesign_.left + dw, tabDesign_.bottom - tabDesign_.top + dh,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    PlacePages();
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

bool CWin32TabDialog::PageKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || hwnd_ == nullptr ||
        (msg.hwnd != hwnd_ && !::IsChild(hwnd_, msg.hwnd)) || ::GetKeyState(VK_CONTROL) >= 0) {
        return false;
    }
    const bool shift = ::GetKeyState(VK_SHIFT) < 0;
    switch (msg.wParam) {
        case VK_TAB:
            SelectNextPage(shift ? -1 : 1);
            return true;
        case VK_NEXT:
            SelectNextPage(1);
            return true;
        case VK_PRIOR:
            SelectNextPage(-1);
            return true;
        default:
            return false;
    }
}

bool CWin32TabDialog::TabKey(const MSG& msg) {
    // The tab control is a tab stop of its own (a container of the pages
    // would be passed over), so Tab goes from it into the page shown, and
    // from the page's last control back to the window's first, as in a
    // property sheet.
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || hwnd_ == nullptr ||
        ::GetKeyState(VK_CONTROL) < 0) {
        return false;
    }
    const bool back = ::GetKeyState(VK_SHIFT) < 0;
    HWND page = PageWindow(currentPage_);
    HWND tab = Item(IDC_TAB);
    HWND first = ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    HWND pageFirst = page != nullptr ? ::GetNextDlgTabItem(page, nullptr, FALSE) : nullptr;
    HWND pageLast = page != nullptr ? ::GetNextDlgTabItem(page, pageFirst, TRUE) : nullptr;
    HWND to = nullptr;
    if (!back && msg.hwnd == tab) {
        to = pageFirst;
    } else if (back && msg.hwnd == first) {
        to = pageLast;
    } else if (!back && msg.hwnd == pageLast) {
        to = first;
    } else if (back && msg.hwnd == pageFirst) {
        to = tab;
    }
    if (to == nullptr) {
        return false;
    }
    ::SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(to), TRUE);
    return true;
}

void CWin32TabDialog::SelectNextPage(int step) {
    SelectPage(((currentPage_ + step) % kPageCount + kPageCount) % kPageCount);
}

std::wstring CWin32TabDialog::TabText(int i) const {
    wchar_t text[kTabTextBuffer] = {};
    TCITEMW tc{};
    tc.mask = TCIF_TEXT;
    tc.pszText = text;
    tc.cchTextMax = kTabTextBuffer;
    TabCtrl_GetItem(Item(IDC_TAB), i, &tc);
    return text;
}

void CWin32TabDialog::UpdateAttention() {
    UpdatePortNote();
    CGatewayServer& server = core_->Server();
    fullTable_.Look(server.ActiveCount(), server.SlotCount());
    const CGatewaysTable::Titles titles = CGatewaysTable::TitlesWithAttention(
        server, platform::NowSeconds(), core_->Startup().staleMinutes,
        CPortBox::TitleNote(Listener()), &fileErrorCount_);
    const std::wstring title = WideFromU16(Latin1ToUtf16(titles.window));
    if (WindowText(hwnd_) != title) {
        ::SetWindowTextW(hwnd_, title.c_str());
    }
    std::wstring tabText = WideFromU16(Latin1ToUtf16(titles.gatewaysTab));
    if (TabText(kGatewaysPage) != tabText) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = tabText.data();
        TabCtrl_SetItem(Item(IDC_TAB), kGatewaysPage, &item);
        ::InvalidateRect(Item(IDC_TAB), nullptr, FALSE);
    }
}

void CWin32TabDialog::PlacePages() {
    HWND tab = Item(IDC_TAB);
    RECT c, t;
    ::GetClientRect(tab, &c);
    TabCtrl_GetItemRect(tab, 0, &t);
    for (int i = 0; i < kPageCount; ++i) {
        ::SetWindowPos(PageWindow(i), HWND_TOP, t.left, t.bottom + 1, c.right - t.left - 1,
                       c.bottom - t.bottom - 2, SWP_NOACTIVATE);
    }
}

void CWin32TabDialog::SelectPage(int i) {
    if (i < 0 || i >= kPageCount || i == currentPage_) {
        return;
    }
    TabCtrl_SetCurSel(Item(IDC_TAB), i);
    ::ShowWindow(PageWindow(currentPage_), SW_HIDE);
    currentPage_ = i;
    ::ShowWindow(PageWindow(i), SW_SHOW);
    ::SetFocus(PageWindow(i));
}

void CWin32TabDialog::DrawTab(const DRAWITEMSTRUCT& item) {
    const bool selected = static_cast<int>(item.itemID) == TabCtrl_GetCurSel(item.hwndItem);
    const Rgb face = FromColour(::GetSysColor(COLOR_BTNFACE));
    RECT r = item.rcItem;
    if (selected) {
        r.bottom -= 1;
    } else {
        r.bottom += 2;
    }
    HBRUSH fill = ::CreateSolidBrush(Colour(TabColour(face, selected)));
    ::FillRect(item.hDC, &r, fill);
    ::DeleteObject(fill);
    r.left += 3;
    r.top += 3 + (selected ? 1 : 0);
    ::SetBkMode(item.hDC, TRANSPARENT);
    wchar_t text[kTabTextBuffer] = {};
    TCITEMW tc{};
    tc.mask = TCIF_TEXT;
    tc.pszText = text;
    tc.cchTextMax = kTabTextBuffer;
    TabCtrl_GetItem(item.hwndItem, item.itemID, &tc);
    r.right -= 3;
    ::SetTextColor(item.hDC, Colour(TabTextColour(face, FromColour(::GetSysColor(COLOR_WINDOWTEXT)),
                                                  selected)));
    HGDIOBJ old = ::SelectObject(
        item.hDC, reinterpret_cast<HGDIOBJ>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    ::DrawTextW(item.hDC, text, -1, &r,
                DT_CENTER | DT_TOP | DT_NOPREFIX | DT_SINGLELINE | DT_END_ELLIPSIS);
    ::SelectObject(item.hDC, old);
}

void CWin32TabDialog::OnCommand(int id, int code) {
    switch (id) {
        case IDOK:
            // Enter: a collector meant to run for months does not end on a
            // stray key. In the Port box it applies the port typed: listens
            // on it now when no gateway is connected, else once the last has gone.
            if (::GetFocus() == Item(IDC_PORT_BOX)) {
                OnPortOffered();
            }
            return;
        case IDCANCEL:
            return;  // Escape does nothing; the close button comes as WM_CLOSE
        case IDC_REG_STARTUP:
            if (code == BN_CLICKED) {
                ToggleRegStartup(core_->Settings(), regStartup_, programPath_, *boxes_);
            }
            return;
        case IDC_PORT_BOX:
            if (code == EN_CHANGE) {
                OnPortChanged();
            } else if (code == EN_KILLFOCUS) {
                OnPortOffered();
            }
            return;
        default:
            return;
    }
}

void CWin32TabDialog::OnPortChanged() {
    if (settingPortBox_) {
        return;
    }
    HWND box = Item(IDC_PORT_BOX);
    const std::wstring text = WindowText(box);
    switch (ClassifyPortEdit(Utf8Text(text))) {
        case PortEdit::kRefused:
            // Refused as typed or pasted: the box keeps its text and caret.
            settingPortBox_ = true;
            ::SetWindowTextW(box, lastGoodPort_.c_str());
            ::SendMessageW(box, EM_SETSEL, LOWORD(lastGoodPortSelection_),
                           HIWORD(lastGoodPortSelection_));
            settingPortBox_ = false;
            ::MessageBeep(MB_OK);
            return;
        case PortEdit::kOutOfRange:
        case PortEdit::kTaken:
            // Kept as typed; nothing is saved until it is offered.
            break;
    }
    lastGoodPort_ = text;
    lastGoodPortSelection_ = static_cast<DWORD>(::SendMessageW(box, EM_GETSEL, 0, 0));
    portBox_.Edited(Utf8Text(text));
    UpdatePortNote();
}

void CWin32TabDialog::OnPortOffered() {
    // Only a whole port number is taken: saved, and listened on now when no
    // gateway is connected (else once the last one has gone).
    if (portBox_.Offer(Utf8Text(WindowText(Item(IDC_PORT_BOX))))) {
        portText_ = portBox_.TakenText();
        StorePortText(core_->Settings(), portText_);
        core_->Server().StartListening();
    }
    UpdatePortNote();
    UpdateAttention();
}

ListenerState CWin32TabDialog::Listener() const {
    return ListenerOf(core_->Server(), portClaim_.get());
}

void CWin32TabDialog::UpdatePortNote() {
    // A line of its own beside the box, as in the Linux window: a balloon
    // showed nothing under wine and goes at the next click on Windows.
    const ListenerState l = Listener();
    if (portClaim_) {
        portClaim_->Listening(l.listeningPort);
    }
    const std::string note = portBox_.Note(l);
    if (note == portNote_) {
        return;
    }
    portNote_ = note;
    ::SetDlgItemTextW(hwnd_, IDC_PORT_NOTE, WideText(note).c_str());
}

void CWin32TabDialog::ShowMessage(const std::string& text) {
    // The server's one box, "Overflow ListenSocket ": a state at full load,
    // told once each time the table becomes full, in a box that stops nothing.
    if (fullTable_.TableFull()) {
        boxes_->ShowNotice(text);
    }
}

void CWin32TabDialog::AcknowledgeFileErrors() {
    fileErrorCount_.Acknowledge(core_->Server().Totals().fileErrors);
    boxes_->FileErrorsAcknowledged();
    UpdateAttention();
    gateways_->Refresh();
}

void CWin32TabDialog::OnClose() {
    // The close button, Alt+F4 and the window menu: while gateways are
    // connected, stopping loses their readings, so ask first (No by default).
    if (closeRequest_.MayClose(core_->Server().ActiveCount(), *boxes_)) {
        End();
    }
}

void CWin32TabDialog::End() {
    if (ended_ || hwnd_ == nullptr) {
        return;
    }
    ended_ = true;
    ::DestroyWindow(hwnd_);
}

void CWin32TabDialog::ShowAbout() {
    ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), hwnd_, AboutProc,
                      reinterpret_cast<LPARAM>(hwnd_));
}

INT_PTR CALLBACK CWin32TabDialog::AboutProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ::SetDlgItemTextW(dlg, IDC_VERSION_TEXT, WideText(kVersionText).c_str());
            CentreOver(dlg, reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(dlg, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void CWin32TabDialog::FollowSystemColours(WPARAM wParam, LPARAM lParam) {
    // Only top-level windows hear of a new colour scheme (a high-contrast one
    // chosen while the program runs); the common controls take theirs from
    // this message, so every control of the window and its pages hears it too.
    struct Change {
        WPARAM w;
        LPARAM l;
    } change{wParam, lParam};
    ::EnumChildWindows(
        hwnd_,
        [](HWND child, LPARAM data) -> BOOL {
            const auto* c = reinterpret_cast<const Change*>(data);
            ::SendMessageW(child, WM_SYSCOLORCHANGE, c->w, c->l);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&change));
    ::RedrawWindow(hwnd_, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

bool CWin32TabDialog::ShowPicture(int controlId, const char* fileName) {
    auto it = pictures_.find(controlId);
    if (it == pictures_.end() || !it->second.Load(programFolder_ + fileName)) {
        return false;
    }
    it->second.Draw();
    return true;
}

void CWin32TabDialog::SetTimer(int timerId, int ms) {
    if (hwnd_ == nullptr) {
        return;
    }
    ::SetTimer(hwnd_, static_cast<UINT_PTR>(timerId), static_cast<UINT>(ms), nullptr);
    activeTimers_.insert(timerId);
}

std::int64_t CWin32TabDialog::NowMs() const {
    return platform::SteadyMillis();
}

std::string CWin32TabDialog::GatewayLabel(int index) {
    if (index < 0 || index >= kGatewayLabelCount || hwnd_ == nullptr) {
        return {};
    }
    return Utf16ToLatin1(U16FromWide(WindowText(Item(IDC_GATEWAY_LABEL0 + index))));
}

void CWin32TabDialog::SetGatewayLabel(int index, const std::string& text) {
    if (index < 0 || index >= kGatewayLabelCount || hwnd_ == nullptr) {
        return;
    }
    ::SetDlgItemTextW(hwnd_, IDC_GATEWAY_LABEL0 + index, WideFromU16(Latin1ToUtf16(text)).c_str());
}

std::string CWin32TabDialog::PortBoxText() {
    // The port text taken: a number past 65535 on show is not one.
    return portText_;
}

std::string CWin32TabDialog::PortNote() const {
    return portNote_;
}

void CWin32TabDialog::ReportFileError(const std::string& path, const std::string& reason) {
    // The collector has said it on stderr, summed as for every host.
    boxes_->ShowFileError(path, reason);
}

}  // namespace stowline
