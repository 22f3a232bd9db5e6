#include "platform/process.h"
#include "platform/port_claim.h"

#include "platform/win32/wide.h"

#include <psapi.h>

#include <system_error>

namespace stowline::platform {

// Windows has no SIGPIPE: a write to a closed pipe or socket fails with an error.
void IgnoreBrokenPipes() {}

// Sockets and files are handles, not bounded by a per-process table of the
// C runtime: nothing to raise.
void RaiseOpenFileLimit() {}

bool ReadProcessFigures(ProcessFigures& figures) {
    HANDLE self = ::GetCurrentProcess();
    PROCESS_MEMORY_COUNTERS memory{};
    FILETIME created, exited, kernel, user;
    if (!::GetProcessMemoryInfo(self, &memory, sizeof memory) ||
        !::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
        return false;
    }
    const auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
    };
    constexpr double kTicksPerSecond = 1e7;           // 100 ns
    constexpr double kSecondsTo1970 = 11644473600.0;  // from 1601
    figures.residentBytes = static_cast<double>(memory.WorkingSetSize);
    figures.cpuSeconds = (ticks(kernel) + ticks(user)) / kTicksPerSecond;
    DWORD handles = 0;
    figures.openFds = ::GetProcessHandleCount(self, &handles) ? handles : 0;
    figures.startTimeSeconds = ticks(created) / kTicksPerSecond - kSecondsTo1970;
    return true;
}

long CurrentProcessId() {
    return static_cast<long>(::GetCurrentProcessId());
}

bool ProcessRunning(long processId) {
    if (processId <= 0) {
        return false;
    }
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) {
        // Refused: it runs, under another user.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

std::filesystem::path PortClaimFolder() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path() : folder;
}

}  // namespace stowline::platform
