#include "platform/process.h"
#include "platform/port_claim.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace stowline::platform {

void IgnoreBrokenPipes() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

void RaiseOpenFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);  // a refusal leaves the old limit: no harm
    }
}

bool ReadProcessFigures(ProcessFigures& figures) {
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The command name in parentheses may hold blanks: the fields follow its ")".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string f[22];
    for (std::string& field : f) {
        fields >> field;
    }
    // Fields 3 to 24 of stat(5), f[0] the 3rd: utime is the 14th, stime the
    // 15th, starttime the 22nd, rss (pages) the 24th.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const long page = ::sysconf(_SC_PAGESIZE);
    if (!fields || ticks <= 0 || page <= 0) {
        return false;
    }
    figures.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;
    figures.residentBytes = std::stod(f[21]) * static_cast<double>(page);
    double bootTime = 0;
    std::ifstream procStat("/proc/stat");
    for (std::string line; std::getline(procStat, line);) {
        if (line.rfind("btime ", 0) == 0) {
            bootTime = std::stod(line.substr(6));
        }
    }
    figures.startTimeSeconds = bootTime + std::stod(f[19]) / ticks;
    double fds = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            fds += e->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(d);
        fds -= 1;  // the folder's own descriptor
    }
    figures.openFds = fds;
    return true;
}

long CurrentProcessId() {
    return static_cast<long>(::getpid());
}

bool ProcessRunning(long processId) {
    if (processId <= 0) {
        return false;
    }
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

std::filesystem::path PortClaimFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return {};
    }
    return std::filesystem::path(runtime);
}

}  // namespace stowline::platform
