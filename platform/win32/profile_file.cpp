// The profile writer's file side on Windows: the new text written beside the
// old file, flushed, then moved over it with MOVEFILE_REPLACE_EXISTING (the C
// runtime's rename fails onto an existing file).
#include "platform/profile_writer.h"
#include "platform/settings_file.h"
#include "platform/win32/limited_write.h"
#include "platform/win32/wide.h"

namespace stowline::platform {

namespace {

// The new content written beside the old file, flushed and moved over it.
bool ReplaceAtomically(const std::wstring& target, std::string_view updated) {
    const std::wstring temp = target + L".new";
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < updated.size()) {
        DWORD written = 0;
        ok = LimitedWriteFile(h, updated.data() + done, static_cast<DWORD>(updated.size() - done),
                              written) &&
             written > 0;
        done += written;
    }
    ok = ok && ::FlushFileBuffers(h);
    ok = ::CloseHandle(h) && ok;
    if (!ok || !::MoveFileExW(temp.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& filePath) {
    if (filePath.empty() || !ProfileWriteAllowed(section, key, value)) {
        return false;
    }
    const std::wstring target = Wide(filePath);
    std::string content;
    const DWORD attrs = ::GetFileAttributesW(target.c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
            ReadSettingsFile(filePath, content) != FileRead::kOk) {
            return false;
        }
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    const std::string updated = ApplyProfileWrite(content, section, key, value);

    return ReplaceAtomically(target, updated);
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes) {
    return !path.empty() && ReplaceAtomically(Wide(path), bytes);
}

}  // namespace stowline::platform
