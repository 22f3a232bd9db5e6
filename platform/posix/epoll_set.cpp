#include "platform/epoll_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/event_loop.h"

namespace stowline::platform {
namespace {

epoll_event EventFor(unsigned events, std::uint64_t key) {
    epoll_event e{};
    e.events = ((events & IEventLoop::kReadable) != 0 ? EPOLLIN : 0u) |
               ((events & IEventLoop::kWritable) != 0 ? EPOLLOUT : 0u);
    e.data.u64 = key;
    return e;
}

}  // namespace

EpollSet::EpollSet() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

EpollSet::~EpollSet() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool EpollSet::Add(int fd, unsigned events, std::uint64_t key) {
    epoll_event e = EventFor(events, key);
    if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &e) == 0) {
        return true;
    }
    // Still registered through another descriptor of the same socket.
    return errno == EEXIST && ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &e) == 0;
}

bool EpollSet::Change(int fd, unsigned events, std::uint64_t key) {
    epoll_event e = EventFor(events, key);
    return ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &e) == 0;
}

void EpollSet::Remove(int fd) {
    ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

int EpollSet::ReadyNow(Ready* out, int max) {
    constexpr int kBatch = 128;
    epoll_event events[kBatch];
    const int n = ::epoll_wait(fd_, events, max < kBatch ? max : kBatch, 0);
    for (int i = 0; i < n; ++i) {
        const std::uint32_t r = events[i].events;
        const bool hangUp = (r & (EPOLLHUP | EPOLLERR)) != 0;
        out[i].key = events[i].data.u64;
        out[i].events = ((r & EPOLLIN) != 0 || hangUp ? IEventLoop::kReadable : 0u) |
                        ((r & EPOLLOUT) != 0 || hangUp ? IEventLoop::kWritable : 0u);
    }
    return n < 0 ? 0 : n;
}

}  // namespace stowline::platform
