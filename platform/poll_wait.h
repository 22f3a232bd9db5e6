#pragma once
// The one system call of the poll loop (poll on POSIX, WSAPoll on Windows).
#include <vector>

namespace stowline::platform {

struct PollEntry {
    int fd;
    unsigned events;  // IEventLoop::Event bits asked for
    unsigned ready;   // set by WaitForReady; a hang-up or error counts as both
};

// Waits at most timeoutMs (-1: no limit) until an entry is ready; the number of
// ready entries, 0 on a time-out or an interruption.
int WaitForReady(std::vector<PollEntry>& entries, int timeoutMs);

}  // namespace stowline::platform
