#pragma once
// The event-loop hook on the Windows message loop, for the window: socket
// readiness comes as WSAAsyncSelect messages and timers as WM_TIMER, both to a
// message-only window of the loop's own, so they are handled by whatever
// message loop runs (the dialog's, a message box's, the about box's), one at
// a time on the window's thread. Readiness is level-triggered as the
// interface promises: after a callback a socket still ready is handled again
// through the message queue, so other messages come in between.
#include <cstdint>
#include <functional>
#include <map>

#include "platform/event_loop.h"

namespace stowline::platform {

class WindowEventLoop : public IEventLoop {
  public:
    WindowEventLoop();
    ~WindowEventLoop() override;
    WindowEventLoop(const WindowEventLoop&) = delete;
    WindowEventLoop& operator=(const WindowEventLoop&) = delete;

    WatchId WatchFd(int fd, unsigned events, std::function<void(unsigned ready)> cb) override;
    void SetWatchEvents(WatchId id, unsigned events) override;
    void UnwatchFd(WatchId id) override;
    TimerId StartTimer(int ms, std::function<void()> cb) override;
    void CancelTimer(TimerId id) override;

    // The message-only window (an HWND) that receives the notifications.
    void* Window() const { return window_; }

  private:
    struct Watch {
        int fd = -1;
        unsigned events = 0;
        std::function<void(unsigned)> cb;
        bool recheckPosted = false;
    };

  public:
    // The loop window's messages (its window procedure's work).
    bool HandleMessage(unsigned message, std::uintptr_t wParam);

  private:
    void Select(const Watch& w);
    // Handles the watch if it is ready now; posts a recheck while it stays ready.
    void Check(WatchId id);
    void PostRecheck(WatchId id);
    void OnTimer(std::uintptr_t id);

    void* window_ = nullptr;
    std::map<WatchId, Watch> watches_;
    std::map<TimerId, std::function<void()>> timers_;
    WatchId nextWatch_ = 1;
    TimerId nextTimer_ = 1;
};

}  // namespace stowline::platform
