#pragma once
// A set of descriptors watched through one epoll instance (level-triggered).
// A loop waits on the set's one descriptor and then asks which members are
// ready, so a round costs by the ready members, not by all of them.
#include <cstdint>

namespace stowline::platform {

class EpollSet {
  public:
    struct Ready {
        std::uint64_t key;
        unsigned events;  // IEventLoop::Event bits
    };

    EpollSet();
    ~EpollSet();
    EpollSet(const EpollSet&) = delete;
    EpollSet& operator=(const EpollSet&) = delete;

    // Readable while any member is ready; -1 when the set could not be made.
    int Fd() const { return fd_; }
    // Watches fd for `events` (IEventLoop::Event bits) under `key`, or changes
    // what it is watched for.
    bool Add(int fd, unsigned events, std::uint64_t key);
    bool Change(int fd, unsigned events, std::uint64_t key);
    // A hang-up is reported even for a member watched for nothing, so a
    // paused member is taken out rather than changed to 0.
    void Remove(int fd);
    // The members ready now (at most `max`), without waiting. A hang-up or
    // error counts as both readable and writable.
    int ReadyNow(Ready* out, int max);

  private:
    int fd_ = -1;
};

}  // namespace stowline::platform
