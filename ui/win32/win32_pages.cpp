#include "ui/win32/win32_pages.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <array>

#include "core/collector.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_files.h"
#include "ui/win32/win32_text.h"
#include "window_rules/colours.h"
#include "window_rules/setup_actions.h"
#include "window_rules/window_text.h"

namespace stowline {

namespace {

const char* const kCommands[] = {"RRtuInfo",  "RSnsrInfo", "RSnsrInfo2", "RSnsrUsedTime",
                                 "RDataAuto", "RDataEvn",  "RDataReq",   "RNoData"};
constexpr int kInitialCommand = 4;  // "RDataAuto"

// Between the trace tools (down to 145) and "Received Command :" (161).
constexpr int kRightColumnRoom = 14;

bool IsGroupBox(HWND w) {
    wchar_t cls[16] = {};
    ::GetClassNameW(w, cls, 16);
    return ::lstrcmpiW(cls, L"Button") == 0 &&
           (::GetWindowLongPtrW(w, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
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
    const bool handled = self->OnMessage(message, wParam, lParam, result);
    if (message == WM_INITDIALOG) {
        self->RememberDesign();
    } else if (message == WM_SIZE) {
        self->OnSize();
    }
    if (!handled) {
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        ::SetWindowLongPtrW(dlg, DWLP_MSGRESULT, result);
        return TRUE;
    }
    return result;
}

void CWin32Page::RememberDesign() {
    RECT c;
    ::GetClientRect(hwnd_, &c);
    designSize_ = {c.right, c.bottom};
    designRects_.clear();
    for (HWND child = ::GetWindow(hwnd_, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
        designRects_.emplace_back(child, r);
    }
}

void CWin32Page::TakeSizeAsDesign() {
    RECT c;
    ::GetClientRect(hwnd_, &c);
    designSize_ = {c.right, c.bottom};
    if (!designRects_.empty()) {
        Layout(0, 0);  // back where the template puts them
    }
}

void CWin32Page::OnSize() {
    if (designRects_.empty()) {
        return;
    }
    RECT c;
    ::GetClientRect(hwnd_, &c);
    // Wider than the template or as wide; lower where the screen is.
    Layout(std::max<int>(0, c.right - designSize_.cx), c.bottom - designSize_.cy);
}

RECT CWin32Page::DesignRect(int id) const {
    HWND control = Item(id);
    for (const auto& [w, r] : designRects_) {
        if (w == control) {
            return r;
        }
    }
    return {};
}

void CWin32Page::Place(HWND control, const RECT& r, int dx, int dy, int gw, int gh) {
    ::SetWindowPos(control, nullptr, r.left + dx, r.top + dy, r.right - r.left + gw,
                   r.bottom - r.top + gh, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

void CWin32Page::PlaceFromDesign(int id, int dx, int dy, int gw, int gh) const {
    if (HWND control = Item(id)) {
        Place(control, DesignRect(id), dx, dy, gw, gh);
    }
}

int CWin32Page::UnitsX(int units) const {
    RECT r{units, 0, 0, 0};
    ::MapDialogRect(hwnd_, &r);
    return r.left;
}

int CWin32Page::UnitsY(int units) const {
    RECT r{0, units, 0, 0};
    ::MapDialogRect(hwnd_, &r);
    return r.top;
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

int CWin32DebugPage::ControlOf(int control) {
    switch (control) {
        case kSentHexBox:
            return IDC_SENT_HEX;
        case kSentAsciiBox:
            return IDC_SENT_ASCII;
        case kDisplayTimeCheck:
            return IDC_DISPLAY_TIME;
        case kRecvHexBox:
            return IDC_RECV_HEX;
        case kRecvAsciiBox:
            return IDC_RECV_ASCII;
        case kReceivedCommandLabel:
            return IDC_RECEIVED_COMMAND;
        case kRtuList:
            return IDC_RTU_LIST;
        default:
            return -1;  // none of this page's controls
    }
}

HWND CWin32DebugPage::Box(int boxId) const {
    switch (boxId) {
        case kSentHexBox:
        case kSentAsciiBox:
        case kRecvHexBox:
        case kRecvAsciiBox:
            return Item(ControlOf(boxId));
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
            ::SendDlgItemMessageW(
                hwnd_, IDC_FOLLOW_CHOICE, CB_ADDSTRING, 0,
                reinterpret_cast<LPARAM>(WideText(CTraceBoxes::kFollowAll).c_str()));
            ::SendDlgItemMessageW(hwnd_, IDC_FOLLOW_CHOICE, CB_SETCURSEL, 0, 0);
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
                case IDC_TRACE_PAUSE:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        SetPaused(::IsDlgButtonChecked(hwnd_, IDC_TRACE_PAUSE) == BST_CHECKED);
                        return true;
                    }
                    return false;
                case IDC_TRACE_CLEAR:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        traces_.ClearAll();
                        return true;
                    }
                    return false;
                case IDC_TRACE_SAVE:
                    if (HIWORD(wParam) == BN_CLICKED) {
                        OnSaveClicked();
                        return true;
                    }
                    return false;
                case IDC_FOLLOW_CHOICE:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        OnFollowChosen();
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
                case IDC_SENT_HEX:
                case IDC_SENT_ASCII:
                case IDC_RECV_HEX:
                case IDC_RECV_ASCII:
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
    if (WindowText(Item(ControlOf(labelId))) != wide) {
        ::SetDlgItemTextW(hwnd_, ControlOf(labelId), wide.c_str());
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
    // The Follow choice: each gateway once, in order of ID.
    HWND follow = Item(IDC_FOLLOW_CHOICE);
    const CFollowChoices::Edit edit =
        followChoices_.Add(gatewayId, static_cast<int>(::SendMessageW(follow, CB_GETCURSEL, 0, 0)));
    if (edit.insertAt >= 0) {
        ::SendMessageW(follow, CB_INSERTSTRING, static_cast<WPARAM>(edit.insertAt),
                       reinterpret_cast<LPARAM>(WideFromU16(Latin1ToUtf16(gatewayId)).c_str()));
    }
    for (int gone : edit.dropAt) {
        ::SendMessageW(follow, CB_DELETESTRING, static_cast<WPARAM>(gone), 0);
    }
}

void CWin32DebugPage::SetPaused(bool paused) {
    traces_.SetPaused(paused);
    ::CheckDlgButton(hwnd_, IDC_TRACE_PAUSE, paused ? BST_CHECKED : BST_UNCHECKED);
}

bool CWin32DebugPage::SaveTraces(const std::wstring& path, std::string* error) {
    std::array<std::string, CTraceBoxes::kBoxIds.size()> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = BoxText(CTraceBoxes::kBoxIds[i]);
    }
    // Frame bytes are Latin-1 characters in the boxes: the file is UTF-8.
    return WriteWholeFile(path, platform::Latin1ToUtf8(TraceFileText(texts)), error);
}

void CWin32DebugPage::OnSaveClicked() {
    const std::wstring path =
        chooseTraceFile_
            ? chooseTraceFile_(hwnd_)
            : ChooseSaveFile(hwnd_, L"Save the traces", "stowline-trace.txt",
                             L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0", L"txt");
    if (path.empty()) {
        return;
    }
    std::string error;
    if (!SaveTraces(path, &error)) {
        boxes_.ShowMessage("Could not write " + Utf8Text(path) + ": " + error,
                           platform::MessageIcon::Warning);
    }
}

void CWin32DebugPage::OnFollowChosen() {
    const int i =
        static_cast<int>(::SendDlgItemMessageW(hwnd_, IDC_FOLLOW_CHOICE, CB_GETCURSEL, 0, 0));
    const auto& items = followChoices_.Items();
    traces_.Follow(i <= 0 || i >= static_cast<int>(items.size())
                       ? std::string()
                       : items[static_cast<std::size_t>(i)]);
}

void CWin32DebugPage::Follow(const std::string& gatewayId) {
    if (!traces_.Follow(gatewayId)) {
        return;
    }
    const int shown = followChoices_.IndexOf(gatewayId);
    if (shown >= 0) {
        ::SendDlgItemMessageW(hwnd_, IDC_FOLLOW_CHOICE, CB_SETCURSEL, static_cast<WPARAM>(shown),
                              0);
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

void CWin32DebugPage::Layout(int dw, int dh) {
    // As the Linux page: beyond the template the trace boxes take the room
    // (each group half the height, each box half its group's growth) and the
    // controls on the right move with the right edge.
    const int topGrow = dh / 2, bottomGrow = dh - topGrow;
    const int rightColumn = UnitsX(352), bottomGroup = UnitsY(146);
    const int firstRows[] = {UnitsY(22), UnitsY(158)}, secondRows[] = {UnitsY(84), UnitsY(218)};
    for (const auto& [w, r] : DesignRects()) {
        const bool bottom = r.top >= bottomGroup;
        const int shift = bottom ? topGrow : 0, grow = bottom ? bottomGrow : topGrow;
        const bool isGroup = IsGroupBox(w);
        const bool left = r.left < rightColumn;
        const int control = ::GetDlgCtrlID(w);
        const bool box = std::any_of(CTraceBoxes::kBoxIds.begin(), CTraceBoxes::kBoxIds.end(),
                                     [&](int id) { return ControlOf(id) == control; });
        const int dx = left ? 0 : dw;
        const int gw = left && (isGroup || box) ? dw : 0;
        if (isGroup) {
            Place(w, r, dx, shift, gw, grow);
        } else if (left && (r.top == firstRows[0] || r.top == firstRows[1])) {
            Place(w, r, dx, shift, gw, grow / 2);
        } else if (left && (r.top == secondRows[0] || r.top == secondRows[1])) {
            Place(w, r, dx, shift + grow / 2, gw, grow - grow / 2);
        } else if (!left && bottom && dh < 0) {
            // Lower than the template: the column beside the lower group moves
            // up no further than the free room above it, and "Status" gives
            // up the rest of the height.
            const int up = std::max(topGrow, -UnitsY(kRightColumnRoom));
            Place(w, r, dx, up, 0, ::GetDlgCtrlID(w) == IDC_STATUS ? dh - up : 0);
        } else {
            Place(w, r, dx, shift, 0, 0);
        }
    }
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

bool TellRefreshWhileShown(CRefreshWhileShown& refresh, UINT_PTR timer, UINT message,
                           WPARAM wParam) {
    if (message == WM_SHOWWINDOW) {
        if (wParam != 0) {
            refresh.Shown();
        } else {
            refresh.Hidden();
        }
        return false;
    }
    if (message == WM_TIMER && wParam == timer) {
        refresh.OnRefreshTimer();
        return true;
    }
    return false;
}

}  // namespace stowline
