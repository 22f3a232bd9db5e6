#pragma once
// IEventLoop on Qt: QSocketNotifier for descriptor readiness and single-shot
// QTimers, delivered on the thread of the Qt event loop (the UI thread), also
// inside the nested loops of modal boxes.
#include <functional>
#include <map>
#include <memory>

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
    void Dispose(QSocketNotifier* n);
    std::map<WatchId, std::unique_ptr<Watch>> watches_;
    std::map<TimerId, QTimer*> timers_;
    int nextWatch_ = 1;
    int nextTimer_ = 1;
};

}  // namespace stowline::platform
