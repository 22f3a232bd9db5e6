#include "ui/win32/win32_boxes.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/text_codec.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_text.h"

namespace stowline {

namespace {

UINT IconStyle(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Information:
            return MB_ICONINFORMATION;
        case platform::MessageIcon::Warning:
            return MB_ICONWARNING;
        case platform::MessageIcon::Critical:
            return MB_ICONERROR;
        case platform::MessageIcon::None:
            break;
    }
    return 0;
}

// The owner of the next message box of this thread, while it is being made.
thread_local HWND tBoxOwner = nullptr;
thread_local HHOOK tBoxHook = nullptr;

LRESULT CALLBACK CentreBoxHook(int code, WPARAM wParam, LPARAM lParam) {
    HHOOK hook = tBoxHook;
    if (code == HCBT_ACTIVATE) {
        // The box is made and about to show: once is enough.
        CentreOver(reinterpret_cast<HWND>(wParam), tBoxOwner);
        ::UnhookWindowsHookEx(tBoxHook);
        tBoxHook = nullptr;
    }
    return ::CallNextHookEx(hook, code, wParam, lParam);
}

int CentredMessageBox(HWND owner, const std::wstring& text, UINT style) {
    tBoxOwner = owner;
    tBoxHook = ::SetWindowsHookExW(WH_CBT, CentreBoxHook, nullptr, ::GetCurrentThreadId());
    const int answer = ::MessageBoxW(owner, text.c_str(), L"Stowline", style);
    if (tBoxHook != nullptr) {
        ::UnhookWindowsHookEx(tBoxHook);
        tBoxHook = nullptr;
    }
    return answer;
}

}  // namespace

RECT WorkAreaOf(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) {
        return info.rcWork;
    }
    RECT r{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

void CentreOver(HWND box, HWND owner) {
    RECT b, o;
    ::GetWindowRect(box, &b);
    const RECT work = WorkAreaOf(owner != nullptr ? owner : box);
    if (owner == nullptr || !::IsWindowVisible(owner) || ::IsIconic(owner)) {
        o = work;
    } else {
        ::GetWindowRect(owner, &o);
    }
    const int w = b.right - b.left, h = b.bottom - b.top;
    int x = o.left + (o.right - o.left - w) / 2;
    int y = o.top + (o.bottom - o.top - h) / 2;
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
    ::SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin32MessageBoxes::ShowMessage(const std::string& text, platform::MessageIcon icon) {
    CentredMessageBox(owner_, WideText(text), MB_OK | IconStyle(icon));
}

bool CWin32MessageBoxes::AskYesNo(const std::string& text) {
    return CentredMessageBox(owner_, WideText(text), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
           IDYES;
}

HWND CWin32MessageBoxes::OpenModeless(HWND* slot, const std::wstring& text, LPCWSTR icon) {
    HWND box = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FILE_ERROR),
                                    owner_, ModelessProc, reinterpret_cast<LPARAM>(slot));
    if (box == nullptr) {
        return nullptr;
    }
    *slot = box;
    ::SendDlgItemMessageW(box, IDC_FILE_ERROR_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(::LoadIconW(nullptr, icon)), 0);
    ::SetDlgItemTextW(box, IDC_FILE_ERROR_TEXT, text.c_str());
    CentreOver(box, owner_);
    ::ShowWindow(box, SW_SHOWNOACTIVATE);
    return box;
}

void CWin32MessageBoxes::ShowFileError(const std::string& path, const std::string& reason) {
    const bool open = fileErrorBox_ != nullptr && ::IsWindow(fileErrorBox_);
    switch (fileErrors_.Add(path, reason, platform::SteadyMillis(), open)) {
        case CFileErrorEpisode::Box::kOpen:
            if (!open &&
                OpenModeless(&fileErrorBox_, WideText(fileErrors_.Text()), IDI_ERROR) == nullptr) {
                ShowMessage(fileErrors_.Text(), platform::MessageIcon::Critical);
                return;
            }
            break;
        case CFileErrorEpisode::Box::kUpdate:
            break;
        case CFileErrorEpisode::Box::kNone:
            return;
    }
    if (fileErrorBox_ != nullptr) {
        ::SetDlgItemTextW(fileErrorBox_, IDC_FILE_ERROR_TEXT, WideText(fileErrors_.Text()).c_str());
    }
}

void CWin32MessageBoxes::ShowNotice(const std::string& text) {
    if (noticeBox_ != nullptr && ::IsWindow(noticeBox_)) {
        return;
    }
    if (OpenModeless(&noticeBox_, WideText(text), IDI_INFORMATION) == nullptr) {
        noticeBox_ = nullptr;
    }
}

INT_PTR CALLBACK CWin32MessageBoxes::ModelessProc(HWND dlg, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ::SetWindowLongPtrW(dlg, DWLP_USER, lParam);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                if (auto* slot = reinterpret_cast<HWND*>(::GetWindowLongPtrW(dlg, DWLP_USER))) {
                    *slot = nullptr;
                }
                ::DestroyWindow(dlg);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace stowline
