#include "platform/poll_wait.h"

#include "platform/event_loop.h"
#include "platform/win32/wide.h"

namespace stowline::platform {

int WaitForReady(std::vector<PollEntry>& entries, int timeoutMs) {
    if (entries.empty()) {
        // WSAPoll refuses an empty set.
        ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    std::vector<WSAPOLLFD> fds;
    fds.reserve(entries.size());
    for (const PollEntry& e : entries) {
        SHORT ev = 0;
        if (e.events & IEventLoop::kReadable) {
            ev |= POLLRDNORM;
        }
        if (e.events & IEventLoop::kWritable) {
            ev |= POLLWRNORM;
        }
        fds.push_back(WSAPOLLFD{static_cast<SOCKET>(e.fd), ev, 0});
    }
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        unsigned ready = 0;
        if (fds[i].revents & (POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR | POLLNVAL)) {
            ready |= IEventLoop::kReadable;
        }
        if (fds[i].revents & (POLLWRNORM | POLLHUP | POLLERR)) {
            ready |= IEventLoop::kWritable;
        }
        entries[i].ready = n > 0 ? ready : 0;
    }
    return n > 0 ? n : 0;
}

}  // namespace stowline::platform
