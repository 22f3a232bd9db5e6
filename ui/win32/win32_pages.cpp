#include "ui/win32/win32_pages.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>

#include "core/collector.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_text.h"
#include "window_rules/colours.h"
#include "window_rules/setup_actions.h"
#include "window_rules/window_text.h"

namespace stowline {

namespace {

const char* const kCommands[] = {"RRtuInfo",  "RSnsrInfo", "RSnsrInfo2", "RSnsrUsedTime",
                                 "RDataAuto", "RDataEvn",  "RDataReq",   "RNoData"};
constexpr int kInitialCommand = 4;  // "RDataAuto"

COLORREF Colour(Rgb c) {
    return RGB(c.r, c.g, c.b);
}

}  // namespace

CWin32Page::~CWin32Page() {
    if (hwnd_ != nullptr && ::IsWindow(hwnd_)) {
        ::SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        ::DestroyWindow(hwnd_);
    }
}

bool CWin32Page::Create(HWND tab, int templateId) {
    hwnd_ = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), tab,
                                 DialogProc, reinterpret_cast<LPARAM>(this));
    return hwnd_ != nullptr;
}

INT_PTR CALLBACK CWin32Page::DialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(dlg, DWLP_USER, lParam);
        reinterpret_cast<CWin32Page*>(lParam)->hwnd_ = dlg;
    }
    auto* self = reinterpret_cast<CWin32Page*>(::GetWindowLongPtrW(dlg, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    INT_PTR result = TRUE;
    if (!self->OnMessage(message, wParam, lParam, result)) {
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        ::SetWindowLongPtrW(dlg, DWLP_MSGRESULT, result);
        return TRUE;
    }
    return result;
}

// --- SaveOption ---------------------------------------------------------------

CWin32SetupPage::CWin32SetupPage(CCollector& core, FolderChooser chooseFolder)
    : core_(core),
      chooseFolder_(chooseFolder ? std::move(chooseFolder)
                                 : FolderChooser(ChooseFolderWithDialog)) {}

bool CWin32SetupPage::OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) {
    switch (message) {
        case WM_INITDIALOG:
            ::CheckDlgButton(hwnd_, IDC_BY_SENSOR,
                             core_.Options().saveBySensors != 0 ? BST_CHECKED : BST_UNCHECKED);
            ::CheckDlgButton(hwnd_, IDC_UNIX_TIME,
                             core_.Options().saveAsUnixFormat != 0 ? BST_CHECKED : BST_UNCHECKED);
            ::SetDlgItemTextW(hwnd_, IDC_FOLDER_EDIT, WideText(core_.BackupFolder()).c_str());
            result = TRUE;
            return true;
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) {
                return false;
            }
            switch (LOWORD(wParam)) {
                case IDC_BROWSE:
                    OnBrowseFolder();
                    return true;
                case IDC_BY_SENSOR:
                    ToggleSetting(core_.Settings(), core_.Options().saveBySensors, "SaveBySensors");
                    return true;
                case IDC_UNIX_TIME:
                    ToggleSetting(core_.Settings(), core_.Options().saveAsUnixFormat,
                                  "SaveAsUnixFormat");
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

void CWin32SetupPage::OnBrowseFolder() {
    const std::string folder = BackupFolderFromChoice(chooseFolder_(hwnd_), '\\');
    if (folder.empty()) {
        return;
    }
    core_.SetBackupFolder(folder);
    StoreBackupFolder(core_.Settings(), folder);
    ::SetDlgItemTextW(hwnd_, IDC_FOLDER_EDIT, WideText(folder).c_str());
}

std::string CWin32SetupPage::ChooseFolderWithDialog(HWND owner) {
    std::string chosen;
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IFileDialog* dialog = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&dialog)))) {
        DWORD options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        dialog->SetTitle(L"Select Folder");
        IShellItem* desktop = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderItem(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr,
                                             IID_PPV_ARGS(&desktop)))) {
            dialog->SetFolder(desktop);
            desktop->Release();
        }
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = Utf8Text(path);
                ::CoTaskMemFree(path);
            }
            item->Release();
        }
        dialog->Release();
    }
    if (SUCCEEDED(init)) {
        ::CoUninitialize();
    }
    return chosen;
}

// --- Debug --------------------------------------------------------------------

CWin32DebugPage::CWin32DebugPage(CCollector& core, platform::IMessageBoxes& boxes)
    : core_(core), boxes_(boxes) {}

HWND CWin32DebugPage::Box(int boxId) const {
    switch (boxId) {
        case kSentHexBox:
        case kSentAsciiBox:
        case kRecvHexBox:
        case kRecvAsciiBox:
            return Item(boxId);
        default:
            return nullptr;
    }
}

bool CWin32DebugPage::OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) {
    switch (message) {
        case WM_INITDIALOG: {
            for (const char* c : kCommands) {
                ::SendDlgItemMessageW(hwnd_, IDC_COMMAND_SELECTOR, CB_ADDSTRING, 0,
                                      reinterpret_cast<LPARAM>(WideText(c).c_str()));
            }
            ::SendDlgItemMessageW(hwnd_, IDC_RTU_LIST, CB_ADDSTRING, 0,
                                  reinterpret_cast<LPARAM>(L"0"));
            for (int id : {kSentHexBox, kSentAsciiBox, kRecvHexBox, kRecvAsciiBox}) {
                // The emptying rule bounds the boxes; the control's own limit must not.
                ::SendMessageW(Box(id), EM_SETLIMITTEXT, 0, 0);
            }
            ::SendDlgItemMessageW(hwnd_, IDC_COMMAND_SELECTOR, CB_SETCURSEL, kInitialCommand, 0);
            core_.Protocol().SetView(*this);
            core_.Protocol().OnInitDialog();
            result = TRUE;
            return true;
        }
        case WM_TIMER:
            if (wParam == kFlushTimer) {
                FlushBoxes();
                return true;
            }
            return false;
        case WM_SHOWWINDOW:
            if (wParam != 0) {
                FlushBoxes();
            }
            return false;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_COMMAND_SELECTOR:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        const int index = static_cast<int>(
                            ::SendDlgItemMessageW(hwnd_, IDC_COMMAND_SELECTOR, CB_GETCURSEL, 0, 0));
                        core_.Protocol().commandIndex = index;
                        if (CommandNotSupported(index)) {
                            boxes_.ShowMessage(kNotSupportedText);
                        }
                        return true;
                    }
                    return false;
                case IDC_RTU_LIST:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        core_.Protocol().rtuIndex = static_cast<int>(
                            ::SendDlgItemMessageW(hwnd_, IDC_RTU_LIST, CB_GETCURSEL, 0, 0));
                        return true;
                    }
                    return false;
                case IDC_DISPLAY_TIME:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        DoDataExchange(true);
                        return true;
                    }
                    return false;
                case IDC_SEND:
                    return HIWORD(wParam) == BN_CLICKED;  // sends nothing
                case kSentHexBox:
                case kSentAsciiBox:
                case kRecvHexBox:
                case kRecvAsciiBox:
                    if (HIWORD(wParam) == EN_SETFOCUS) {
                        FlushBoxes();  // the user works on the whole text
                        return true;
                    }
                    return false;
                default:
                    return false;
            }
        default:
            return false;
    }
}

void CWin32DebugPage::DoDataExchange(bool saveAndValidate) {
    CTxRxMonitorDlg& p = core_.Protocol();
    if (saveAndValidate) {
        // CB_ERR (-1) while the field holds typed text instead of a choice.
        p.commandIndex = static_cast<int>(
            ::SendDlgItemMessageW(hwnd_, IDC_COMMAND_SELECTOR, CB_GETCURSEL, 0, 0));
        p.rtuIndex =
            static_cast<int>(::SendDlgItemMessageW(hwnd_, IDC_RTU_LIST, CB_GETCURSEL, 0, 0));
        p.displayTime = ::IsDlgButtonChecked(hwnd_, IDC_DISPLAY_TIME) == BST_CHECKED ? 1 : 0;
    } else {
        RefreshControls(p.commandIndex, p.rtuIndex, p.displayTime);
    }
}

// What the trace writes waits in the window rules (CTraceBoxes) and comes
// here together.
void CWin32DebugPage::StartFlushTimer(int ms) {
    ::SetTimer(hwnd_, kFlushTimer, static_cast<UINT>(ms), nullptr);
}

void CWin32DebugPage::StopFlushTimer() {
    ::KillTimer(hwnd_, kFlushTimer);
}

void CWin32DebugPage::PutAtEnd(int boxId, const std::string& trace, bool caretToEnd) {
    HWND box = Box(boxId);
    if (box == nullptr) {
        return;
    }
    const int n = ::GetWindowTextLengthW(box);
    ::SendMessageW(box, EM_SETSEL, n, n);
    if (!trace.empty()) {
        const std::wstring wide = WideFromU16(TraceTextToBox(trace, u"\r\n"));
        ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    if (caretToEnd) {
        ::SendMessageW(box, EM_SCROLLCARET, 0, 0);
    }
}

void CWin32DebugPage::FlushBoxes() {
    traces_.Flush();
}

std::size_t CWin32DebugPage::ShownLength(int boxId) {
    HWND box = Box(boxId);
    return box == nullptr ? 0 : static_cast<std::size_t>(::GetWindowTextLengthW(box));
}

std::size_t CWin32DebugPage::BoxLength(int boxId) {
    return traces_.BoxLength(boxId);
}

void CWin32DebugPage::BoxClear(int boxId) {
    traces_.BoxClear(boxId);
}

void CWin32DebugPage::EmptyBox(int boxId) {
    if (HWND box = Box(boxId); box != nullptr && ::GetWindowTextLengthW(box) > 0) {
        ::SetWindowTextW(box, L"");
    }
}

void CWin32DebugPage::BoxCaretToEnd(int boxId) {
    traces_.BoxCaretToEnd(boxId);
}

void CWin32DebugPage::BoxAppend(int boxId, const std::string& text) {
    traces_.BoxAppend(boxId, text);
}

std::string CWin32DebugPage::BoxText(int boxId) {
    FlushBoxes();
    HWND box = Box(boxId);
    return box == nullptr ? std::string() : BoxTextToTrace(U16FromWide(WindowText(box)), u"\r\n");
}

void CWin32DebugPage::SetLabelText(int labelId, const std::string& text) {
    const std::wstring wide = WideFromU16(Latin1ToUtf16(text));
    if (WindowText(Item(labelId)) != wide) {
        ::SetDlgItemTextW(hwnd_, labelId, wide.c_str());
    }
}

void CWin32DebugPage::AppendRtuItem(const std::string& gatewayId) {
    HWND list = Item(IDC_RTU_LIST);
    ::SendMessageW(list, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(WideFromU16(Latin1ToUtf16(gatewayId)).c_str()));
    const int count = static_cast<int>(::SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int drop = RtuItemsToDrop(count); drop > 0; --drop) {
        ::SendMessageW(list, CB_DELETESTRING, 1, 0);
    }
}

void CWin32DebugPage::RefreshControls(int commandIndex, int rtuIndex, int displayTime) {
    // A stored -1 (typed text) leaves the field's text as it is.
    for (auto [id, index] :
         {std::pair{IDC_COMMAND_SELECTOR, commandIndex}, std::pair{IDC_RTU_LIST, rtuIndex}}) {
        const int count = static_cast<int>(::SendDlgItemMessageW(hwnd_, id, CB_GETCOUNT, 0, 0));
        if (index >= 0 && index < count) {
            ::SendDlgItemMessageW(hwnd_, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
    }
    ::CheckDlgButton(hwnd_, IDC_DISPLAY_TIME, displayTime != 0 ? BST_CHECKED : BST_UNCHECKED);
}

// --- Gateways -----------------------------------------------------------------

CWin32GatewaysPage::CWin32GatewaysPage(CCollector& core, int staleMinutes)
    : core_(core), staleMinutes_(staleMinutes) {}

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

void CWin32GatewaysPage::SortBy(int column) {
    ascending_ = column == sortColumn_ ? !ascending_ : true;
    sortColumn_ = column;
    Sort();
    ::InvalidateRect(Item(IDC_GATEWAYS_LIST), nullptr, FALSE);
}

void CWin32GatewaysPage::Sort() {
    order_.resize(static_cast<std::size_t>(table_.RowCount()));
    for (std::size_t i = 0; i < order_.size(); ++i) {
        order_[i] = static_cast<int>(i);
    }
    std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) {
        const int c = table_.Compare(a, b, sortColumn_);
        return ascending_ ? c < 0 : c > 0;
    });
}

void CWin32GatewaysPage::Refresh() {
    table_.SetConnections(core_.Server().OpenConnections(), platform::NowSeconds(), staleMinutes_);
    Sort();
    HWND list = Item(IDC_GATEWAYS_LIST);
    ListView_SetItemCountEx(list, table_.RowCount(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    ::InvalidateRect(list, nullptr, FALSE);
    ::SetDlgItemTextW(
        hwnd_, IDC_GATEWAYS_TOTALS,
        WideText(CGatewaysTable::TotalsText(core_.Server(), staleMinutes_, table_.StaleCount()))
            .c_str());
}

void CWin32GatewaysPage::StartRefreshTimer(int ms) {
    ::SetTimer(hwnd_, kRefreshTimer, static_cast<UINT>(ms), nullptr);
}

void CWin32GatewaysPage::StopRefreshTimer() {
    ::KillTimer(hwnd_, kRefreshTimer);
}

LRESULT CWin32GatewaysPage::OnCustomDraw(NMLVCUSTOMDRAW* cd) {
    switch (cd->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            const int i = static_cast<int>(cd->nmcd.dwItemSpec);
            if (i >= 0 && i < static_cast<int>(order_.size()) && table_.Stale(RowAt(i))) {
                cd->clrTextBk = Colour(kStaleRowFill);
                cd->clrText = Colour(kStaleRowText);
                return CDRF_NEWFONT;
            }
            return CDRF_DODEFAULT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

bool CWin32GatewaysPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    switch (message) {
        case WM_INITDIALOG:
            AddColumns();
            result = TRUE;
            return true;
        case WM_SHOWWINDOW:
            if (wParam != 0) {
                refresh_.Shown();
            } else {
                refresh_.Hidden();
            }
            return false;
        case WM_TIMER:
            if (wParam == kRefreshTimer) {
                refresh_.OnRefreshTimer();
                return true;
            }
            return false;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (hdr->idFrom != IDC_GATEWAYS_LIST) {
                return false;
            }
            switch (hdr->code) {
                case LVN_GETDISPINFOW: {
                    auto* di = reinterpret_cast<NMLVDISPINFOW*>(lParam);
                    if ((di->item.mask & LVIF_TEXT) != 0 && di->item.iItem >= 0 &&
                        di->item.iItem < static_cast<int>(order_.size())) {
                        const std::string text =
                            table_.CellText(RowAt(di->item.iItem), di->item.iSubItem);
                        const std::wstring wide = di->item.iSubItem == CGatewaysTable::kGateway
                                                      ? WideFromU16(Latin1ToUtf16(text))
                                                      : WideText(text);
                        ::lstrcpynW(di->item.pszText, wide.c_str(), di->item.cchTextMax);
                    }
                    result = 0;
                    return true;
                }
                case LVN_COLUMNCLICK:
                    SortBy(reinterpret_cast<NMLISTVIEW*>(lParam)->iSubItem);
                    result = 0;
                    return true;
                case NM_CUSTOMDRAW:
                    result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
                    return true;
                default:
                    return false;
            }
        }
        default:
            return false;
    }
}

}  // namespace stowline
