// The stop request on Windows: Ctrl+C, Ctrl+Break and the console closed (or
// the session ending) reach SetConsoleCtrlHandler's handler on a thread of
// its own. It sends one byte over a loopback socket pair, whose read end the
// event loop watches, so the program ends between two notifications as on
// Linux.
#include "platform/stop_signal.h"

#include <atomic>

#include "platform/win32/wide.h"

#include <ws2tcpip.h>

namespace stowline::platform {

const char* const kStopRequestText = "Ctrl+C, Ctrl+Break or the console closed";

namespace {

std::atomic<SOCKET> g_writeEnd{INVALID_SOCKET};
SOCKET g_readEnd = INVALID_SOCKET;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const SOCKET s = g_writeEnd.load();
    if (s != INVALID_SOCKET) {
        const char byte = 1;
        ::send(s, &byte, 1, 0);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this handler returns: the main thread gets the
        // time Windows allows (5 s) to finish its frame and close its files,
        // and ends the process itself well before.
        ::Sleep(5000);
    }
    return TRUE;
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

}  // namespace stowline::platform
