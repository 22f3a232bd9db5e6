#include "ui/win32/win32_events_page.h"

#include <algorithm>

#include "platform/text_codec.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_text.h"

namespace stowline {

namespace {

const wchar_t* const kAllKinds = L"All kinds";
const wchar_t* const kHeaders[CWin32EventsPage::kColumnCount] = {L"Time", L"Kind", L"Gateway",
                                                                 L"Event"};
// The widest text of each column but the last, which takes the rest.
const wchar_t* const kWidest[CWin32EventsPage::kColumnCount - 1] = {
    L"2027-01-04 23:59:59.999", L"closed to make room", L"RTU00000000"};

std::wstring Latin1Wide(const std::string& bytes) {
    return WideFromU16(Latin1ToUtf16(bytes));
}

}  // namespace

void CWin32EventsPage::InitControls() {
    ::SendDlgItemMessageW(hwnd_, IDC_EV_GATEWAY, EM_SETCUEBANNER, TRUE,
                          reinterpret_cast<LPARAM>(L"part of a gateway ID"));
    HWND list = Item(IDC_EV_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int c = 0; c < kColumnCount; ++c) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.pszText = const_cast<wchar_t*>(kHeaders[c]);
        col.iSubItem = c;
        col.cx = c < kEventColumn ? ListView_GetStringWidth(list, kWidest[c]) + 14 : 400;
        ListView_InsertColumn(list, c, &col);
    }
    FillKinds();
}

void CWin32EventsPage::Layout(int dw, int dh) {
    PlaceFromDesign(IDC_EV_COUNT, 0, 0, dw, 0);
    PlaceFromDesign(IDC_EV_LIST, 0, 0, dw, dh);
    // The event's text takes the width beyond the other columns.
    HWND list = Item(IDC_EV_LIST);
    RECT rc;
    ::GetClientRect(list, &rc);
    int others = 0;
    for (int c = 0; c < kEventColumn; ++c) {
        others += ListView_GetColumnWidth(list, c);
    }
    // Room kept for the vertical scroll bar, which comes with the 30th event.
    ListView_SetColumnWidth(
        list, kEventColumn,
        std::max(200, int{rc.right} - others - ::GetSystemMetrics(SM_CXVSCROLL)));
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void CWin32EventsPage::FillKinds() {
    // Kinds that happened for the first time join the choice; the one chosen stays.
    std::vector<std::string> kinds = log_.Kinds();
    if (kinds == kinds_) {
        return;
    }
    HWND combo = Item(IDC_EV_KIND);
    const int chosen = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const std::string chosenKind = chosen > 0 && chosen <= static_cast<int>(kinds_.size())
                                       ? kinds_[static_cast<std::size_t>(chosen - 1)]
                                       : std::string();
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kAllKinds));
    int again = 0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        ::SendMessageW(combo, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Latin1Wide(kinds[i]).c_str()));
        if (kinds[i] == chosenKind) {
            again = static_cast<int>(i) + 1;
        }
    }
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(again), 0);
    kinds_ = std::move(kinds);
}

EventFilter CWin32EventsPage::Filter() const {
    EventFilter filter;
    filter.gateway = Utf16ToLatin1(U16FromWide(WindowText(Item(IDC_EV_GATEWAY))));
    const int chosen =
        static_cast<int>(::SendDlgItemMessageW(hwnd_, IDC_EV_KIND, CB_GETCURSEL, 0, 0));
    if (chosen > 0 && chosen <= static_cast<int>(kinds_.size())) {
        filter.kind = kinds_[static_cast<std::size_t>(chosen - 1)];
    }
    return filter;
}

void CWin32EventsPage::Refresh() {
    const std::uint64_t generation = log_.Generation();
    if (generation == drawnGeneration_ && !filterChanged_) {
        return;
    }
    drawnGeneration_ = generation;
    filterChanged_ = false;
    FillKinds();
    shown_ = log_.Entries(Filter());
    const std::wstring count = Latin1Wide(EventCountText(shown_.size(), log_.Entries().size()));
    if (WindowText(Item(IDC_EV_COUNT)) != count) {
        ::SetDlgItemTextW(hwnd_, IDC_EV_COUNT, count.c_str());
    }
    HWND list = Item(IDC_EV_LIST);
    ListView_SetItemCountEx(list, static_cast<int>(shown_.size()), LVSICF_NOSCROLL);
    ::InvalidateRect(list, nullptr, FALSE);
}

std::string CWin32EventsPage::CellText(int row, int column) const {
    const LoggedEvent& e = shown_[static_cast<std::size_t>(row)];
    switch (column) {
        case kTimeColumn:
            return EventTimeText(e.atMs);
        case kKindColumn:
            return e.kind;
        case kGatewayColumn:
            return e.gateway;
        default:
            return EventMessageText(e);
    }
}

void CWin32EventsPage::StartRefreshTimer(int ms) {
    ::SetTimer(hwnd_, kRefreshTimer, static_cast<UINT>(ms), nullptr);
}

void CWin32EventsPage::StopRefreshTimer() {
    ::KillTimer(hwnd_, kRefreshTimer);
}

bool CWin32EventsPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    if (TellRefreshWhileShown(refresh_, kRefreshTimer, message, wParam)) {
        return true;
    }
    switch (message) {
        case WM_INITDIALOG:
            InitControls();
            result = TRUE;
            return true;
        case WM_COMMAND: {
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            if ((id == IDC_EV_GATEWAY && code == EN_CHANGE) ||
                (id == IDC_EV_KIND && code == CBN_SELCHANGE)) {
                filterChanged_ = true;
                Refresh();
                return true;
            }
            return false;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (hdr->idFrom != IDC_EV_LIST || hdr->code != LVN_GETDISPINFOW) {
                return false;
            }
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
            const int row = di->item.iItem;
            if ((di->item.mask & LVIF_TEXT) != 0 && row >= 0 &&
                row < static_cast<int>(shown_.size())) {
                ::lstrcpynW(di->item.pszText, Latin1Wide(CellText(row, di->item.iSubItem)).c_str(),
                            di->item.cchTextMax);
            }
            result = 0;
            return true;
        }
        case WM_SYSCOLORCHANGE: {
            HWND list = Item(IDC_EV_LIST);
            ListView_SetBkColor(list, ::GetSysColor(COLOR_WINDOW));
            ListView_SetTextBkColor(list, ::GetSysColor(COLOR_WINDOW));
            ListView_SetTextColor(list, ::GetSysColor(COLOR_WINDOWTEXT));
            return false;
        }
        default:
            return false;
    }
}

}  // namespace stowline
