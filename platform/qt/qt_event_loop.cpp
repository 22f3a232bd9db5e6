#include "platform/qt/qt_event_loop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <utility>

namespace stowline::platform {

struct QtEventLoop::Watch {
    int fd = -1;
    unsigned events = 0;
    bool inSet = false;
    std::shared_ptr<std::function<void(unsigned)>> cb;
};

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
    delete setNotifier_;
    for (auto& [id, t] : timers_) {
        delete t;
    }
}

IEventLoop::WatchId QtEventLoop::WatchFd(int fd, unsigned events,
                                         std::function<void(unsigned ready)> cb) {
    if (setNotifier_ == nullptr) {
        setNotifier_ = new QSocketNotifier(set_.Fd(), QSocketNotifier::Read);
        QObject::connect(setNotifier_, &QSocketNotifier::activated, setNotifier_,
                         [this] { DispatchReady(); });
    }
    WatchId id = nextWatch_++;
    auto w = std::make_unique<Watch>();
    w->fd = fd;
    w->cb = std::make_shared<std::function<void(unsigned)>>(std::move(cb));
    w->events = events;
    Apply(id, *w);
    watches_[id] = std::move(w);
    return id;
}

void QtEventLoop::Apply(WatchId id, Watch& w) {
    const auto key = static_cast<std::uint64_t>(id);
    if (w.events == 0) {
        if (w.inSet) {
            set_.Remove(w.fd);
            w.inSet = false;
        }
    } else if (w.inSet) {
        set_.Change(w.fd, w.events, key);
    } else {
        w.inSet = set_.Add(w.fd, w.events, key);
    }
}

void QtEventLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = watches_.find(id);
    if (it == watches_.end() || it->second->events == events) {
        return;
    }
    it->second->events = events;
    Apply(id, *it->second);
}

void QtEventLoop::UnwatchFd(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) {
        return;
    }
    if (it->second->inSet) {
        set_.Remove(it->second->fd);
    }
    watches_.erase(it);  // the last strong reference to the callback, unless it runs
}

void QtEventLoop::DispatchReady() {
    // While sockets stay ready, rounds follow one another here for up to
    // kRoundsFor instead of going back through Qt's loop each time: its poll
    // and timer pass cost more than a round over one busy connection. Then
    // Qt's loop runs (timers, input, painting) and calls this again.
    const auto until = std::chrono::steady_clock::now() + kRoundsFor;
    EpollSet::Ready ready[128];
    int n = 0;
    do {
        n = set_.ReadyNow(ready, 128);
        for (int i = 0; i < n; ++i) {
            // An earlier callback of this round (or a nested loop inside one)
            // may have paused or removed this watch.
            auto it = watches_.find(static_cast<WatchId>(ready[i].key));
            if (it == watches_.end()) {
                continue;
            }
            const unsigned events = ready[i].events & it->second->events;
            if (events == 0) {
                continue;
            }
            // Held while it runs: the callback may unwatch itself.
            const std::shared_ptr<std::function<void(unsigned)>> cb = it->second->cb;
            (*cb)(events);
        }
    } while (n > 0 && std::chrono::steady_clock::now() < until);
}

IEventLoop::TimerId QtEventLoop::StartTimer(int ms, std::function<void()> cb) {
    TimerId id = nextTimer_++;
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    // A coarse timer may fire 5 % early or late: the quiet time of 300 ms must
    // not become 285 or 315.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, cb = std::move(cb)]() mutable {
        auto it = timers_.find(id);
        if (it == timers_.end()) {
            return;
        }
        QTimer* t = it->second;
        timers_.erase(it);
        std::function<void()> run = std::move(cb);
        t->deleteLater();
        run();
    });
    timers_[id] = timer;
    timer->start(ms < 0 ? 0 : ms);
    return id;
}

void QtEventLoop::CancelTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace stowline::platform
