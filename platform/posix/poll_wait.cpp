#include "platform/poll_wait.h"

#include <poll.h>

#include "platform/event_loop.h"

namespace stowline::platform {

int WaitForReady(std::vector<PollEntry>& entries, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(entries.size());
    for (const PollEntry& e : entries) {
        short ev = 0;
        if (e.events & IEventLoop::kReadable) {
            ev |= POLLIN;
        }
        if (e.events & IEventLoop::kWritable) {
            ev |= POLLOUT;
        }
        fds.push_back(pollfd{e.fd, ev, 0});
    }
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        unsigned ready = 0;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            ready |= IEventLoop::kReadable;
        }
        if (fds[i].revents & (POLLOUT | POLLHUP | POLLERR)) {
            ready |= IEventLoop::kWritable;
        }
        entries[i].ready = n > 0 ? ready : 0;
    }
    return n > 0 ? n : 0;
}

}  // namespace stowline::platform
