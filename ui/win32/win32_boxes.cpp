#include "ui/win32/win32_boxes.h"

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

}  // namespace

void CWin32MessageBoxes::ShowMessage(const std::string& text, platform::MessageIcon icon) {
    ::MessageBoxW(owner_, WideText(text).c_str(), L"Stowline", MB_OK | IconStyle(icon));
}

bool CWin32MessageBoxes::AskYesNo(const std::string& text) {
    return ::MessageBoxW(owner_, WideText(text).c_str(), L"Stowline",
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void CWin32MessageBoxes::ShowFileError(const std::string& path, const std::string& reason) {
    const bool open = fileErrorBox_ != nullptr && ::IsWindow(fileErrorBox_);
    const std::wstring text = WideText(fileErrors_.Add(path, reason, open));
    if (open) {
        ::SetDlgItemTextW(fileErrorBox_, IDC_FILE_ERROR_TEXT, text.c_str());
        return;
    }
    fileErrorBox_ =
        ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FILE_ERROR), owner_,
                             FileErrorProc, reinterpret_cast<LPARAM>(this));
    if (fileErrorBox_ == nullptr) {
        ShowMessage(Utf8Text(text), platform::MessageIcon::Critical);
        return;
    }
    ::SetDlgItemTextW(fileErrorBox_, IDC_FILE_ERROR_TEXT, text.c_str());
    ::ShowWindow(fileErrorBox_, SW_SHOW);
}

INT_PTR CALLBACK CWin32MessageBoxes::FileErrorProc(HWND dlg, UINT message, WPARAM wParam,
                                                   LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ::SetWindowLongPtrW(dlg, DWLP_USER, lParam);
            ::SendDlgItemMessageW(dlg, IDC_FILE_ERROR_ICON, STM_SETICON,
                                  reinterpret_cast<WPARAM>(::LoadIconW(nullptr, IDI_ERROR)), 0);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                auto* self =
                    reinterpret_cast<CWin32MessageBoxes*>(::GetWindowLongPtrW(dlg, DWLP_USER));
                if (self != nullptr) {
                    self->fileErrorBox_ = nullptr;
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
