// The stop request on Windows: Ctrl+C, Ctrl+Break and the console closed
// reach SetConsoleCtrlHandler's handler on a thread of its own; the session's
// end and an installer's WM_CLOSE reach the hidden window of the running copy
// on a thread of its own too; the service manager's stop reaches RequestStop.
// Each sends one byte over a loopback socket pair, whose read end the event
// loop watches, so the program ends between two notifications as on Linux.
#include "platform/stop_signal.h"

#include <atomic>
#include <string>
#include <thread>

#include "platform/stderr_line.h"
#include "platform/win32/wide.h"

#include <ws2tcpip.h>

namespace stowline::platform {

const char* const kStopRequestText = "Ctrl+C, Ctrl+Break, the console closed, log-off or shutdown";

namespace {

std::atomic<SOCKET> g_writeEnd{INVALID_SOCKET};
SOCKET g_readEnd = INVALID_SOCKET;
// Set once the program has finished: the handlers that must hold the end of
// the process until then wait for it.
HANDLE g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

void SendStopByte() {
    const SOCKET s = g_writeEnd.load();
    if (s != INVALID_SOCKET) {
        const char byte = 1;
        ::send(s, &byte, 1, 0);
    }
}

// The process ends when such a handler returns: the main thread gets the time
// Windows allows to finish its frame and close its files, and says when done.
void HoldUntilFinished() {
    ::WaitForSingleObject(g_finished, kSessionEndGraceMs - 500);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    SendStopByte();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        HoldUntilFinished();
    }
    return TRUE;
}

LRESULT CALLBACK RunningCopyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE;  // nothing to ask: the stop loses nothing
        case WM_ENDSESSION:
            if (wParam != FALSE) {
                SendStopByte();
                HoldUntilFinished();
            }
            return 0;
        case WM_CLOSE:
            SendStopByte();  // the window stays until the process ends
            return 0;
        default:
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void CloseIfOpen(SOCKET& s) {
    if (s != INVALID_SOCKET) {
        ::closesocket(s);
        s = INVALID_SOCKET;
    }
}

bool SameName(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// One try at a connected pair of loopback TCP sockets. The listener is open
// to any program on the machine for a moment: one that connects first (a
// client trying ports, another program's scan) would take the read end, and
// the stop byte would go nowhere. So the listener's port is held exclusively,
// and the accepted end is kept only if its peer is our own write end; any
// other is closed and the next one taken.
bool TryMakePair(SOCKET& readEnd, SOCKET& writeEnd) {
    readEnd = writeEnd = INVALID_SOCKET;
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return false;
    }
    const BOOL one = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listener, SOMAXCONN) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    writeEnd = ok ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    ok = ok && writeEnd != INVALID_SOCKET &&
         ::connect(writeEnd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    sockaddr_in own{};
    len = sizeof own;
    ok = ok && ::getsockname(writeEnd, reinterpret_cast<sockaddr*>(&own), &len) == 0;
    // Our own connection is queued by now; a few strangers may be ahead of it.
    constexpr int kStrangersAtMost = 16;
    for (int tries = 0; ok && readEnd == INVALID_SOCKET && tries <= kStrangersAtMost; ++tries) {
        sockaddr_in peer{};
        len = sizeof peer;
        SOCKET accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
        ok = accepted != INVALID_SOCKET;
        if (ok && SameName(peer, own)) {
            readEnd = accepted;
        } else if (ok) {
            ::closesocket(accepted);
        }
    }
    ::closesocket(listener);
    u_long on = 1;
    ok = ok && readEnd != INVALID_SOCKET && ::ioctlsocket(readEnd, FIONBIO, &on) == 0;
    if (!ok) {
        CloseIfOpen(writeEnd);
        CloseIfOpen(readEnd);
    }
    return ok;
}

// A connected pair, tried a few times: a try may fail for a passing reason
// (the system short of ports or buffers for a moment), and without the pair
// Ctrl+C would end the program where it stands.
bool MakePair(SOCKET& readEnd, SOCKET& writeEnd) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    constexpr int kTries = 5;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (TryMakePair(readEnd, writeEnd)) {
            return true;
        }
        ::Sleep(20 * (attempt + 1));
    }
    return false;
}

}  // namespace

int StopSignalFd() {
    if (g_readEnd != INVALID_SOCKET) {
        return static_cast<int>(g_readEnd);
    }
    SOCKET readEnd, writeEnd;
    if (!MakePair(readEnd, writeEnd)) {
        // Said, not silent: Ctrl+C and the console's close now end the
        // program where it stands.
        ReportOnStderr("cannot watch for " + std::string(kStopRequestText) + ": " +
                       SystemErrorText(static_cast<DWORD>(::WSAGetLastError())));
        return -1;
    }
    g_readEnd = readEnd;
    g_writeEnd = writeEnd;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return static_cast<int>(g_readEnd);
}

void RequestStop() {
    SendStopByte();
}

void AnnounceRunningCopy(const char* kind) {
    static std::atomic<bool> announced{false};
    if (announced.exchange(true)) {
        return;
    }
    HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Its own thread and message loop: the session's end is answered even
    // while the program's own thread is busy or in a modal box.
    std::thread([made, title = Wide(kind)] {
        const std::wstring className = Wide(kRunningCopyClass);
        WNDCLASSW wc{};
        wc.lpfnWndProc = RunningCopyProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = className.c_str();
        ::RegisterClassW(&wc);
        HWND hwnd = ::CreateWindowExW(0, className.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, wc.hInstance, nullptr);
        ::SetEvent(made);
        MSG msg;
        while (hwnd != nullptr && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::DispatchMessageW(&msg);
        }
    }).detach();
    ::WaitForSingleObject(made, INFINITE);
    ::CloseHandle(made);
}

void RunningCopyFinished() {
    ::SetEvent(g_finished);
}

}  // namespace stowline::platform
