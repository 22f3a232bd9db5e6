#include "ui/win32/win32_files.h"

#include <commdlg.h>

#include "platform/day_file.h"
#include "ui/win32/win32_text.h"

namespace stowline {

std::wstring ChooseSaveFile(HWND owner, const wchar_t* title, const std::string& name,
                            const wchar_t* filter, const wchar_t* extension) {
    wchar_t path[MAX_PATH] = {};
    ::lstrcpynW(path, WideText(name).c_str(), MAX_PATH);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = extension;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    return ::GetSaveFileNameW(&ofn) ? std::wstring(path) : std::wstring();
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes, std::string* error) {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok =
        f != INVALID_HANDLE_VALUE &&
        ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size() && ::FlushFileBuffers(f);
    const DWORD code = ::GetLastError();
    if (f != INVALID_HANDLE_VALUE) {
        ::CloseHandle(f);
    }
    if (!ok && error != nullptr) {
        *error = platform::ErrorText(static_cast<int>(code));
    }
    return ok;
}

}  // namespace stowline
