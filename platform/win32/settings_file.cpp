#include "platform/settings_file.h"

#include "platform/win32/wide.h"

namespace stowline::platform {

namespace {

FileRead Failed(std::string* reason, const std::string& why) {
    if (reason != nullptr) {
        *reason = why;
    }
    return FileRead::kFailed;
}

}  // namespace

FileRead ReadSettingsFile(const std::string& path, std::string& out, std::size_t limit,
                          std::string* reason) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
            return FileRead::kMissing;
        }
        const DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Failed(reason, "is a folder, not a file");
        }
        return Failed(reason, "cannot be opened: " + SystemErrorText(err));
    }
    FileRead result = FileRead::kOk;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        result = Failed(reason, "is a pipe or device, not a file");  // never waited on
    }
    char buf[65536];
    while (result == FileRead::kOk && limit > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(limit < sizeof buf ? limit : sizeof buf);
        if (!::ReadFile(h, buf, want, &n, nullptr)) {
            result = Failed(reason, "cannot be read: " + SystemErrorText(::GetLastError()));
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
