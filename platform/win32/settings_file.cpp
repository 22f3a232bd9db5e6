#include "platform/settings_file.h"

#include "platform/win32/wide.h"

namespace stowline::platform {

FileRead ReadSettingsFile(const std::string& path, std::string& out, std::size_t limit) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? FileRead::kMissing
                                                                          : FileRead::kFailed;
    }
    FileRead result = FileRead::kOk;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        result = FileRead::kFailed;  // a pipe or device: never waited on
    }
    char buf[65536];
    while (result == FileRead::kOk && limit > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(limit < sizeof buf ? limit : sizeof buf);
        if (!::ReadFile(h, buf, want, &n, nullptr)) {
            result = FileRead::kFailed;
            break;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, n);
        limit -= n;
    }
    ::CloseHandle(h);
    return result;
}

}  // namespace stowline::platform
