#pragma once
// Window timers with ids: one single-shot QTimer per id, owned by the window.
// Setting a timer again restarts it, killing stops it.
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <utility>

namespace stowline {

class CWindowTimers {
  public:
    CWindowTimers(QObject* owner, std::function<void(int)> onTimer)
        : owner_(owner), onTimer_(std::move(onTimer)) {}

    void Set(int id, int ms) {
        QTimer*& timer = timers_[id];
        if (timer == nullptr) {
            timer = new QTimer(owner_);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, owner_, [this, id] { onTimer_(id); });
        }
        timer->start(ms);
    }
    void Kill(int id) {
        auto it = timers_.find(id);
        if (it != timers_.end()) {
            it->second->stop();
        }
    }
    void KillAll() {
        for (auto& [id, timer] : timers_) {
            timer->stop();
        }
    }
    bool Active(int id) const {
        auto it = timers_.find(id);
        return it != timers_.end() && it->second->isActive();
    }

  private:
    QObject* owner_;
    std::function<void(int)> onTimer_;
    std::map<int, QTimer*> timers_;
};

}  // namespace stowline
