#pragma once
// IEventLoop on Qt: the watched descriptors in one epoll set behind a single
// QSocketNotifier (Qt's dispatcher would otherwise poll every socket each
// round), and single-shot QTimers; delivered on the thread of the Qt event
// loop (the UI thread), also inside the nested loops of modal boxes.
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "platform/epoll_set.h"
#include "platform/event_loop.h"

class QSocketNotifier;
class QTimer;

namespace stowline::platform {

class QtEventLoop : public IEventLoop {
  public:
    QtEventLoop();
    ~QtEventLoop() override;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    WatchId WatchFd(int fd, unsigned events, std::function<void(unsigned ready)> cb) override;
    void SetWatchEvents(WatchId id, unsigned events) override;
    void UnwatchFd(WatchId id) override;
    TimerId StartTimer(int ms, std::function<void()> cb) override;
    void CancelTimer(TimerId id) override;

  private:
    struct Watch;
    // Applies a watch's events to its membership of the set.
    void Apply(WatchId id, Watch& w);
    // One notification of the set: rounds of each ready watch's callback,
    // once a round, until none is ready or kRoundsFor has passed.
    void DispatchReady();
    static constexpr std::chrono::milliseconds kRoundsFor{2};
    EpollSet set_;
    QSocketNotifier* setNotifier_ = nullptr;  // made with the first watch
    std::map<WatchId, std::unique_ptr<Watch>> watches_;
    std::map<TimerId, QTimer*> timers_;
    int nextWatch_ = 1;
    int nextTimer_ = 1;
};

}  // namespace stowline::platform
