#pragma once
// The event-loop hook under the sockets: descriptor readiness and single-shot
// timers, delivered on the loop's thread one at a time. The program runs it on
// Qt (platform/qt/qt_event_loop.h); tests and tools on a plain poll() loop.
#include <functional>

namespace stowline::platform {

class IEventLoop {
  public:
    enum Event : unsigned { kReadable = 1, kWritable = 2 };
    using WatchId = int;
    using TimerId = int;

    virtual ~IEventLoop() = default;
    // Calls back with the ready events while any of `events` is ready on fd.
    virtual WatchId WatchFd(int fd, unsigned events, std::function<void(unsigned ready)> cb) = 0;
    virtual void SetWatchEvents(WatchId id, unsigned events) = 0;  // 0 pauses the watch
    virtual void UnwatchFd(WatchId id) = 0;
    // Single-shot timer; the callback runs once after `ms` milliseconds.
    virtual TimerId StartTimer(int ms, std::function<void()> cb) = 0;
    virtual void CancelTimer(TimerId id) = 0;
};

}  // namespace stowline::platform
