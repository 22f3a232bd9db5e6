// Winsock 2 under CAsyncSocket: the port held with SO_EXCLUSIVEADDRUSE (plain
// SO_REUSEADDR on Windows lets another program take it), keepalive through
// SIO_KEEPALIVE_VALS.
#include "platform/socket_calls.h"

#include "platform/async_socket.h"
#include "platform/win32/wide.h"

// After <winsock2.h> and <windows.h>, which they need.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <vector>

namespace stowline::platform {

bool CAsyncSocket::WouldBlock(int err) {
    return err == WSAEWOULDBLOCK || err == WSAEINTR || err == WSAEINPROGRESS;
}

namespace sockets {
namespace {

// Winsock is started once for the process, before the first socket.
bool WinsockStarted() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Sock(int fd) {
    return static_cast<SOCKET>(fd);
}

// Socket handles are kernel handles, which fit into 32 bits.
int Fd(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

bool SetNonBlocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

const int kAlreadyOpen = WSAEISCONN;
const int kNotOpen = WSAENOTCONN;
const int kInvalid = WSAEINVAL;

int OpenForConnect(int& err) {
    if (!WinsockStarted()) {
        err = WSANOTINITIALISED;
        return -1;
    }
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET || !SetNonBlocking(s)) {
        err = ::WSAGetLastError();
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
        }
        return -1;
    }
    return Fd(s);
}

int OpenBound(std::uint32_t address, std::uint16_t port, int& err) {
    const int fd = OpenForConnect(err);
    if (fd < 0) {
        return -1;
    }
    const SOCKET s = Sock(fd);
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        err = ::WSAGetLastError();
        ::closesocket(s);
        return -1;
    }
    return Fd(s);
}

bool Listen(int fd, int backlog, int& err) {
    if (::listen(Sock(fd), backlog) != 0) {
        err = ::WSAGetLastError();
        return false;
    }
    return true;
}

int AcceptStream(int listener, int& err) {
    const SOCKET s = ::accept(Sock(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        err = ::WSAGetLastError();
        return -1;
    }
    if (!SetNonBlocking(s)) {
        err = ::WSAGetLastError();
        ::closesocket(s);
        return -1;
    }
    return Fd(s);
}

bool StartConnect(int fd, const char* address, std::uint16_t port, int& err) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        err = WSAEINVAL;
        return false;
    }
    if (::connect(Sock(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
        err = ::WSAGetLastError();
        return false;
    }
    return true;
}

int ConnectResult(int fd) {
    int err = 0;
    int len = sizeof err;
    ::getsockopt(Sock(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    return err;
}

int Receive(int fd, void* buffer, int length, int flags, int& err) {
    const int n = ::recv(Sock(fd), static_cast<char*>(buffer), length < 0 ? 0 : length, flags);
    if (n < 0) {
        err = ::WSAGetLastError();
    }
    return n;
}

int Send(int fd, const void* buffer, int length, int flags, int& err) {
    const int n =
        ::send(Sock(fd), static_cast<const char*>(buffer), length < 0 ? 0 : length, flags);
    if (n < 0) {
        err = ::WSAGetLastError();
    }
    return n;
}

void CloseStream(int fd) {
    ::closesocket(Sock(fd));
}

namespace {

template <typename NameCall>
bool NameOf(NameCall call, int fd, std::string& address, std::uint16_t& port) {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (call(Sock(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET) {
        return false;
    }
    address = Ipv4Text(&addr.sin_addr);
    port = ntohs(addr.sin_port);
    return true;
}

}  // namespace

bool LocalName(int fd, std::string& address, std::uint16_t& port) {
    return NameOf(::getsockname, fd, address, port);
}

bool PeerName(int fd, std::string& address, std::uint16_t& port) {
    return NameOf(::getpeername, fd, address, port);
}

void SetNoDelay(int fd) {
    int one = 1;
    ::setsockopt(Sock(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                 sizeof one);
}

int EndOfStreamError(int fd) {
    // Windows tells a reset by the read's own error; here only a pending one.
    return ConnectResult(fd);
}

void SetReceiveBuffer(int fd, int bytes) {
    ::setsockopt(Sock(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

void ShutdownWrite(int fd) {
    ::shutdown(Sock(fd), SD_SEND);
}

void ResetOnClose(int fd) {
    const linger reset{1, 0};
    ::setsockopt(Sock(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                 sizeof reset);
}

bool ResolveIPv4(const std::string& host, std::string& address) {
    if (!WinsockStarted()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        return false;
    }
    address = Ipv4Text(&reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr);
    ::freeaddrinfo(res);
    return true;
}

bool KeepAlive(int fd, int idleSeconds, int intervalSeconds, int /*probes*/, int& err) {
    // Windows takes the idle time and the interval; the number of probes is
    // the system's own (10), which the caller's figure cannot change.
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000u;
    values.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000u;
    DWORD returned = 0;
    if (::WSAIoctl(Sock(fd), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                   nullptr, nullptr) != 0) {
        err = ::WSAGetLastError();
        return false;
    }
    return true;
}

void ReadableNow(const int* fds, std::size_t count, bool* ready) {
    std::vector<WSAPOLLFD> polled;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < count; ++i) {
        ready[i] = false;
        if (fds[i] >= 0) {
            polled.push_back(WSAPOLLFD{Sock(fds[i]), POLLRDNORM, 0});
            at.push_back(i);
        }
    }
    if (polled.empty() || ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), 0) <= 0) {
        return;
    }
    for (std::size_t k = 0; k < polled.size(); ++k) {
        ready[at[k]] = (polled[k].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    }
}

void ClosedNow(const int* fds, std::size_t count, bool* closed) {
    // WSAPoll's hang-up, or a peek of 0 bytes once the data has been read
    // (wine's WSAPoll tells the close only then); one by one, as the peek is
    // a call of its own anyway.
    for (std::size_t i = 0; i < count; ++i) {
        closed[i] = false;
        if (fds[i] < 0) {
            continue;
        }
        WSAPOLLFD p{Sock(fds[i]), POLLRDNORM, 0};
        if (::WSAPoll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0) {
            closed[i] = true;
            continue;
        }
        char byte;
        const int n = ::recv(Sock(fds[i]), &byte, 1, MSG_PEEK);
        closed[i] = n == 0 || (n < 0 && !CAsyncSocket::WouldBlock(::WSAGetLastError()));
    }
}

std::size_t BytesToRead(int fd) {
    u_long n = 0;
    return ::ioctlsocket(Sock(fd), FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

bool OutOfResources(int err) {
    return err == WSAEMFILE || err == WSAENOBUFS;
}

}  // namespace sockets
}  // namespace stowline::platform
