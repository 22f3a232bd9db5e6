#include "platform/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace stowline::platform {

const char* const kStopRequestText = "SIGTERM, SIGINT or SIGHUP";

namespace {

int g_pipe[2] = {-1, -1};

void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a full pipe already says "stop".
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

int StopSignalFd() {
    if (g_pipe[0] >= 0) {
        return g_pipe[0];
    }
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A terminal or a session that goes away is a stop like any other, not
    // the end by the signal.
    ::sigaction(SIGHUP, &sa, nullptr);
    // The launcher blocked them until now: one that came meanwhile is served
    // by the handler at once.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    return g_pipe[0];
}

void RequestStop() {
    if (g_pipe[1] >= 0) {
        OnStopSignal(0);
    }
}

void AnnounceRunningCopy(const char*) {}

void RunningCopyFinished() {}

}  // namespace stowline::platform
