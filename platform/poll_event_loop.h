#pragma once
// IEventLoop on a plain poll() loop, for tests, tools and benchmarks. Runs on
// the thread that calls Run/RunOnce. Callbacks may add or remove watches and
// timers and may run the loop again from inside (as a modal box would).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/event_loop.h"

namespace stowline::platform {

class PollEventLoop : public IEventLoop {
  public:
    PollEventLoop() = default;
    ~PollEventLoop() override = default;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    WatchId WatchFd(int fd, unsigned events, std::function<void(unsigned ready)> cb) override;
    void SetWatchEvents(WatchId id, unsigned events) override;
    void UnwatchFd(WatchId id) override;
    TimerId StartTimer(int ms, std::function<void()> cb) override;
    void CancelTimer(TimerId id) override;

    // Waits at most maxWaitMs (-1: until something happens) and delivers what
    // is ready: due timers first, then ready descriptors. False when there was
    // nothing to wait for (no watch with events and no timer).
    bool RunOnce(int maxWaitMs);
    // Runs until `done` is true or timeoutMs has passed; returns done().
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
    void RunFor(int ms);
    // Runs until Quit() is called from a callback.
    void Run();
    void Quit() { quit_ = true; }

    std::size_t WatchCount() const { return watches_.size(); }
    std::size_t TimerCount() const { return timers_.size(); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        int fd;
        unsigned events;
        std::function<void(unsigned)> cb;
    };
    struct Timer {
        Clock::time_point due;
        std::function<void()> cb;
    };
    bool FireDueTimers();

    std::map<WatchId, std::shared_ptr<Watch>> watches_;
    std::map<TimerId, Timer> timers_;
    int nextWatch_ = 1;
    int nextTimer_ = 1;
    std::uint64_t polls_ = 0;
    bool quit_ = false;
};

}  // namespace stowline::platform
