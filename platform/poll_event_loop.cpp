#include "platform/poll_event_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/poll_wait.h"

namespace stowline::platform {

IEventLoop::WatchId PollEventLoop::WatchFd(int fd, unsigned events,
                                           std::function<void(unsigned ready)> cb) {
    WatchId id = nextWatch_++;
    watches_[id] = std::make_shared<Watch>(Watch{fd, events, std::move(cb)});
    return id;
}

void PollEventLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = watches_.find(id);
    if (it != watches_.end()) {
        it->second->events = events;
    }
}

void PollEventLoop::UnwatchFd(WatchId id) {
    watches_.erase(id);
}

IEventLoop::TimerId PollEventLoop::StartTimer(int ms, std::function<void()> cb) {
    TimerId id = nextTimer_++;
    timers_[id] = Timer{Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), std::move(cb)};
    return id;
}

void PollEventLoop::CancelTimer(TimerId id) {
    timers_.erase(id);
}

bool PollEventLoop::FireDueTimers() {
    bool fired = false;
    // One pass over the timers due now; a timer started by a callback for 0 ms
    // waits for the next pass, so a re-arming timer cannot starve the sockets.
    auto now = Clock::now();
    std::vector<TimerId> due;
    for (auto& [id, t] : timers_) {
        if (t.due <= now) {
            due.push_back(id);
        }
    }
    for (TimerId id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) {
            continue;  // cancelled by an earlier callback
        }
        std::function<void()> cb = std::move(it->second.cb);
        timers_.erase(it);
        cb();
        fired = true;
    }
    return fired;
}

bool PollEventLoop::RunOnce(int maxWaitMs) {
    std::vector<PollEntry> fds;
    std::vector<WatchId> ids;
    fds.reserve(watches_.size());
    ids.reserve(watches_.size());
    for (auto& [id, w] : watches_) {
        if (w->events == 0) {
            continue;
        }
        fds.push_back(PollEntry{w->fd, w->events, 0});
        ids.push_back(id);
    }
    int wait = maxWaitMs;
    if (!timers_.empty()) {
        auto next = Clock::time_point::max();
        for (auto& [id, t] : timers_) {
            next = std::min(next, t.due);
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (left < 0) {
            left = 0;
        }
        if (wait < 0 || left < wait) {
            wait = static_cast<int>(left);
        }
    } else if (fds.empty() && wait < 0) {
        return false;
    }

    const int n = WaitForReady(fds, wait);
    std::uint64_t myPoll = ++polls_;
    FireDueTimers();
    if (n <= 0) {
        return true;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].ready == 0) {
            continue;
        }
        // A callback that ran the loop itself has already seen newer readiness;
        // what is left here may be stale, and poll() will report it again.
        if (polls_ != myPoll) {
            break;
        }
        auto it = watches_.find(ids[i]);
        if (it == watches_.end()) {
            continue;
        }
        std::shared_ptr<Watch> w = it->second;      // kept alive while its callback runs
        unsigned ready = fds[i].ready & w->events;  // a watch paused meanwhile gets nothing
        if (ready != 0 && w->fd == fds[i].fd) {
            w->cb(ready);
        }
    }
    return true;
}

bool PollEventLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return done();
        }
        // Short slices so that the condition is looked at often.
        RunOnce(static_cast<int>(std::min<long long>(left, 20)));
    }
    return true;
}

void PollEventLoop::RunFor(int ms) {
    RunUntil([] { return false; }, ms);
}

void PollEventLoop::Run() {
    quit_ = false;
    while (!quit_) {
        if (!RunOnce(-1)) {
            break;
        }
    }
    quit_ = false;
}

}  // namespace stowline::platform
