#include "platform/window_event_loop.h"

#include <vector>

#include "platform/poll_wait.h"
#include "platform/win32/wide.h"

namespace stowline::platform {

namespace {

constexpr UINT kSocketMessage = WM_APP + 1;   // WSAAsyncSelect: wParam the socket
constexpr UINT kRecheckMessage = WM_APP + 2;  // wParam the watch id
const wchar_t kClassName[] = L"StowlineEventLoop";

long Mask(unsigned events) {
    long mask = 0;
    if (events & IEventLoop::kReadable) {
        mask |= FD_READ | FD_ACCEPT | FD_CLOSE | FD_OOB;
    }
    if (events & IEventLoop::kWritable) {
        mask |= FD_WRITE | FD_CONNECT | FD_CLOSE;
    }
    return mask;
}

unsigned ReadyNow(int fd, unsigned events) {
    std::vector<PollEntry> e{{fd, events, 0}};
    return WaitForReady(e, 0) > 0 ? (e[0].ready & events) : 0;
}

}  // namespace

static LRESULT CALLBACK LoopWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* loop = reinterpret_cast<WindowEventLoop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (loop != nullptr && loop->HandleMessage(message, wParam)) {
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

bool WindowEventLoop::HandleMessage(unsigned message, std::uintptr_t wParam) {
    switch (message) {
        case kSocketMessage:
            for (auto& [id, w] : watches_) {
                if (static_cast<WPARAM>(static_cast<SOCKET>(w.fd)) == wParam) {
                    Check(id);
                    break;
                }
            }
            return true;
        case kRecheckMessage: {
            auto it = watches_.find(static_cast<WatchId>(wParam));
            if (it != watches_.end()) {
                it->second.recheckPosted = false;
                Check(it->first);
            }
            return true;
        }
        case WM_TIMER:
            OnTimer(wParam);
            return true;
        default:
            return false;
    }
}

WindowEventLoop::WindowEventLoop() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = LoopWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);  // already registered by an earlier loop: fine
    HWND hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = hwnd;
}

WindowEventLoop::~WindowEventLoop() {
    for (auto& [id, w] : watches_) {
        ::WSAAsyncSelect(static_cast<SOCKET>(w.fd), static_cast<HWND>(window_), 0, 0);
    }
    for (auto& [id, cb] : timers_) {
        ::KillTimer(static_cast<HWND>(window_), static_cast<UINT_PTR>(id));
    }
    ::DestroyWindow(static_cast<HWND>(window_));
}

void WindowEventLoop::Select(const Watch& w) {
    ::WSAAsyncSelect(static_cast<SOCKET>(w.fd), static_cast<HWND>(window_),
                     w.events != 0 ? kSocketMessage : 0, Mask(w.events));
}

IEventLoop::WatchId WindowEventLoop::WatchFd(int fd, unsigned events,
                                             std::function<void(unsigned)> cb) {
    const WatchId id = nextWatch_++;
    Watch& w = watches_[id];
    w.fd = fd;
    w.events = events;
    w.cb = std::move(cb);
    Select(w);
    PostRecheck(id);
    return id;
}

void WindowEventLoop::SetWatchEvents(WatchId id, unsigned events) {
    auto it = watches_.find(id);
    if (it == watches_.end()) {
        return;
    }
    it->second.events = events;
    Select(it->second);
    if (events != 0) {
        PostRecheck(id);  // already ready: Winsock need not tell again
    }
}

void WindowEventLoop::UnwatchFd(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) {
        return;
    }
    it->second.events = 0;
    Select(it->second);
    watches_.erase(it);
}

void WindowEventLoop::PostRecheck(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end() || it->second.recheckPosted || it->second.events == 0) {
        return;
    }
    it->second.recheckPosted = true;
    ::PostMessageW(static_cast<HWND>(window_), kRecheckMessage, static_cast<WPARAM>(id), 0);
}

void WindowEventLoop::Check(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end() || it->second.events == 0) {
        return;
    }
    const unsigned ready = ReadyNow(it->second.fd, it->second.events);
    if (ready == 0) {
        return;
    }
    auto cb = it->second.cb;  // the callback may unwatch, and so free, the watch
    cb(ready);
    it = watches_.find(id);
    if (it != watches_.end() && it->second.events != 0 &&
        ReadyNow(it->second.fd, it->second.events) != 0) {
        PostRecheck(id);
    }
}

IEventLoop::TimerId WindowEventLoop::StartTimer(int ms, std::function<void()> cb) {
    const TimerId id = nextTimer_++;
    timers_[id] = std::move(cb);
    ::SetTimer(static_cast<HWND>(window_), static_cast<UINT_PTR>(id),
               static_cast<UINT>(ms < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : ms), nullptr);
    return id;
}

void WindowEventLoop::CancelTimer(TimerId id) {
    if (timers_.erase(id) != 0) {
        ::KillTimer(static_cast<HWND>(window_), static_cast<UINT_PTR>(id));
    }
}

void WindowEventLoop::OnTimer(std::uintptr_t raw) {
    const auto id = static_cast<TimerId>(raw);
    ::KillTimer(static_cast<HWND>(window_), raw);  // single-shot
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    auto cb = std::move(it->second);
    timers_.erase(it);
    cb();
}

}  // namespace stowline::platform
