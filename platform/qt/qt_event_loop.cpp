#include "platform/qt/qt_event_loop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <utility>

namespace stowline::platform {

struct QtEventLoop::Watch {
    unsigned events = 0;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    std::shared_ptr<std::function<void(unsigned)>> cb;
};

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
    for (auto& [id, w] : watches_) {
        delete w->read;
        delete w->write;
    }
    for (auto& [id, t] : timers_) {
        delete t;
    }
}

IEventLoop::WatchId QtEventLoop::WatchFd(int fd, unsigned events,
                                         std::function<void(unsigned ready)> cb) {
    WatchId id = nextWatch_++;
    auto w = std::make_unique<Watch>();
    w->cb = std::make_shared<std::function<void(unsigned)>>(std::move(cb));
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    // The callback is held by a shared copy while it runs: it may unwatch
    // itself, and the notifiers are then only disabled and deleted later.
    std::weak_ptr<std::function<void(unsigned)>> weak = w->cb;
    QObject::connect(w->read, &QSocketNotifier::activated, w->read, [weak] {
        if (auto cb = weak.lock()) {
            (*cb)(kReadable);
        }
    });
    QObject::connect(w->write, &QSocketNotifier::activated, w->write, [weak] {
        if (auto cb = weak.lock()) {
            (*cb)(kWritable);
        }
    });
    w->events = events;
    w->read->setEnabled((events & kReadable) != 0);
    w->write->setEnabled((events & kWritable) != 0);
    watches_[id] = std::move(w);
    return id;
}

void QtEventLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = watches_.find(id);
    if (it == watches_.end()) {
        return;
    }
    Watch& w = *it->second;
    w.events = events;
    w.read->setEnabled((events & kReadable) != 0);
    w.write->setEnabled((events & kWritable) != 0);
}

void QtEventLoop::Dispose(QSocketNotifier* n) {
    n->setEnabled(false);
    n->deleteLater();  // it may be the notifier whose signal is running now
}

void QtEventLoop::UnwatchFd(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) {
        return;
    }
    Dispose(it->second->read);
    Dispose(it->second->write);
    watches_.erase(it);  // the last strong reference to the callback, unless it runs
}

IEventLoop::TimerId QtEventLoop::StartTimer(int ms, std::function<void()> cb) {
    TimerId id = nextTimer_++;
    auto* timer = new QTimer();
    timer->setSingleShot(true);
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
