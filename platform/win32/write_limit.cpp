#include <algorithm>
#include <atomic>

#include "platform/win32/limited_write.h"
#include "platform/write_limit.h"

namespace stowline::platform {
namespace {

std::atomic<long long> g_limit{-1};

}  // namespace

void SetFileSizeLimitForTesting(long long bytes) {
    g_limit = bytes;
}

bool LimitedWriteFile(HANDLE h, const char* data, DWORD size, DWORD& written, OVERLAPPED* at) {
    written = 0;
    const long long limit = g_limit;
    if (limit >= 0) {
        // The day files append and the settings writer writes a new file from
        // its start: either way the write ends the file.
        LARGE_INTEGER now{};
        if (!::GetFileSizeEx(h, &now)) {
            return false;
        }
        const long long room = limit - now.QuadPart;
        if (room <= 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        size = static_cast<DWORD>(std::min<long long>(size, room));
    }
    return ::WriteFile(h, data, size, &written, at) != 0;
}

}  // namespace stowline::platform
