// The stop request on Windows: Ctrl+C, Ctrl+Break and the console closed
// reach SetConsoleCtrlHandler's handler on a thread of its own; the session's
// end and an installer's WM_CLOSE reach the hidden window of the running copy
// on a thread of its own too; the service manager's stop reaches RequestStop.
// Each sends one byte over a loopback socket pair, whose read end the event
// loop watches, so the program ends between two notifications as on Linux.
#include "platform/stop_signal.h"

#include <atomic>
#include <thread>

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

// A connected pair of loopback TCP sockets; false when none could be made.
bool MakePair(SOCKET& readEnd, SOCKET& writeEnd) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    writeEnd = ok ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    ok = ok && writeEnd != INVALID_SOCKET &&
         ::connect(writeEnd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    readEnd = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listener);
    u_long on = 1;
    ok = ok && readEnd != INVALID_SOCKET && ::ioctlsocket(readEnd, FIONBIO, &on) == 0;
    if (!ok) {
        if (writeEnd != INVALID_SOCKET) {
            ::closesocket(writeEnd);
        }
        if (readEnd != INVALID_SOCKET) {
            ::closesocket(readEnd);
        }
        readEnd = writeEnd = INVALID_SOCKET;
    }
    return ok;
}

}  // namespace

int StopSignalFd() {
    if (g_readEnd != INVALID_SOCKET) {
        return static_cast<int>(g_readEnd);
    }
    SOCKET readEnd, writeEnd;
    if (!MakePair(readEnd, writeEnd)) {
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
