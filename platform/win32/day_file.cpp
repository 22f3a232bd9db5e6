// Day files on Windows: CreateFileW for appending, sharing reading but not
// writing (the design's "deny others writing"), reparse points not followed,
// only a disk file kept.
#include "platform/day_file.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/held_retry.h"
#include "platform/win32/limited_write.h"
#include "platform/win32/wide.h"

namespace stowline::platform {

std::string SystemErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) {
        out = Narrow(std::wstring_view(text, n));
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out.empty() ? "error " + std::to_string(code) : out;
}

int MakeFolder(const std::string& path) {
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        return 0;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS) {
        const DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return 0;
        }
    }
    return static_cast<int>(err);
}

std::string SystemErrorText(int err) {
    return SystemErrorText(static_cast<DWORD>(err));
}

bool IsMissingPath(int err) {
    return err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND;
}

bool IsHeldByAnother(int err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
}

const int kInvalidNameError = ERROR_INVALID_NAME;

namespace {

HANDLE AsHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

DayFile::~DayFile() {
    Close();
}

DayFile::DayFile(DayFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DayFile& DayFile::operator=(DayFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int DayFile::Open(const std::string& path) {
    if (fd_ >= 0) {
        Close();
    }
    // A reparse point (symbolic link, junction) at the file is opened as
    // itself, then refused; only a disk file is kept. The path's attributes
    // are asked too: wine follows the link even so and tells only there.
    const std::wstring wide = Wide(path);
    const DWORD attrs = ::GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return kSymbolicLink;
    }
    // FILE_WRITE_DATA beside FILE_APPEND_DATA: cutting a failed write back
    // (FileEndOfFileInfo) needs it. Every write still goes to the end (Append).
    HANDLE h = INVALID_HANDLE_VALUE;
    // The share mode refuses the open itself while another program has the
    // file open for writing: a tool that does so for a moment (a virus
    // scanner, a backup, the search indexer) is waited for as a lock is on
    // Linux. The system's sleep is coarser than those waits, so a wait
    // yields the processor until it is due.
    long waited = 0;
    const int err = RetryWhileHeld(
        [&] {
            h = ::CreateFileW(
                wide.c_str(),
                FILE_WRITE_DATA | FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            return h == INVALID_HANDLE_VALUE ? static_cast<int>(::GetLastError()) : 0;
        },
        [](int e) { return e == ERROR_SHARING_VIOLATION; },
        [](long us) {
            const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
            while (std::chrono::steady_clock::now() < due) {
                std::this_thread::yield();
            }
        },
        waited);
    if (err != 0) {
        return err;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(h);
        return kSymbolicLink;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h);
        return kNotRegularFile;
    }
    fd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
    return 0;
}

int DayFile::Lock() {
    // The share mode of the open already keeps other writers out.
    return fd_ >= 0 ? 0 : ERROR_INVALID_HANDLE;
}

int DayFile::Append(const char* data, std::size_t size) {
    if (fd_ < 0) {
        return ERROR_INVALID_HANDLE;
    }
    HANDLE h = AsHandle(fd_);
    // Both offsets all ones: at the end of the file, whatever its pointer says.
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    std::size_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!LimitedWriteFile(h, data + done, chunk, written, &atEnd) || written == 0) {
            const DWORD err = ::GetLastError();
            // No partial line stays: back to the size before this call. The
            // size is asked only now (a call fewer for every write that goes
            // through, each a round trip to the server under wine): what this
            // call wrote ends the file.
            LARGE_INTEGER now{};
            const auto wrote = static_cast<LONGLONG>(done + written);
            if (wrote > 0 && ::GetFileSizeEx(h, &now) && now.QuadPart >= wrote) {
                FILE_END_OF_FILE_INFO eof{};
                eof.EndOfFile.QuadPart = now.QuadPart - wrote;
                ::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof);
            }
            return err != 0 ? static_cast<int>(err) : ERROR_WRITE_FAULT;
        }
        done += written;
    }
    return 0;
}

long long DayFile::EndOffset() const {
    LARGE_INTEGER size{};
    return fd_ >= 0 && ::GetFileSizeEx(AsHandle(fd_), &size) ? static_cast<long long>(size.QuadPart)
                                                             : -1;
}

int DayFile::Close() {
    if (fd_ < 0) {
        return 0;
    }
    HANDLE h = AsHandle(std::exchange(fd_, -1));
    return ::CloseHandle(h) ? 0 : static_cast<int>(::GetLastError());
}

}  // namespace stowline::platform
