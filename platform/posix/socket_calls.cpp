#include "platform/socket_calls.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/async_socket.h"

namespace stowline::platform {

bool CAsyncSocket::WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

namespace sockets {

const int kAlreadyOpen = EISCONN;
const int kNotOpen = ENOTCONN;
const int kInvalid = EINVAL;

int OpenForConnect(int& err) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
    }
    return fd;
}

int OpenBound(std::uint32_t address, std::uint16_t port, int& err) {
    const int fd = OpenForConnect(err);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Listen(int fd, int backlog, int& err) {
    if (::listen(fd, backlog) != 0) {
        err = errno;
        return false;
    }
    return true;
}

int AcceptStream(int listener, int& err) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        err = errno;
    }
    return fd;
}

bool StartConnect(int fd, const char* address, std::uint16_t port, int& err) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        err = EINVAL;
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        err = errno;
        return false;
    }
    return true;
}

int ConnectResult(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

int EndOfStreamError(int fd) {
    if (const int err = ConnectResult(fd); err != 0) {
        return err;
    }
    // The peer's FIN leaves the connection half open (CLOSE_WAIT) until we
    // close; a reset closes it at once.
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE) {
        return ECONNRESET;
    }
    return 0;
}

int Receive(int fd, void* buffer, int length, int flags, int& err) {
    const ssize_t n =
        ::recv(fd, buffer, length < 0 ? 0 : static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
    if (n < 0) {
        err = errno;
        return -1;
    }
    return static_cast<int>(n);
}

int Send(int fd, const void* buffer, int length, int flags, int& err) {
    const ssize_t n = ::send(fd, buffer, length < 0 ? 0 : static_cast<std::size_t>(length),
                             flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        err = errno;
        return -1;
    }
    return static_cast<int>(n);
}

void CloseStream(int fd) {
    ::close(fd);
}

namespace {

template <typename NameCall>
bool NameOf(NameCall call, int fd, std::string& address, std::uint16_t& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (call(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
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
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void SetReceiveBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void ShutdownWrite(int fd) {
    ::shutdown(fd, SHUT_WR);
}

void ResetOnClose(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
}

bool ResolveIPv4(const std::string& host, std::string& address) {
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

bool KeepAlive(int fd, int idleSeconds, int intervalSeconds, int probes, int& err) {
    int one = 1;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0;
    ok = ok && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0;
    ok = ok && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds,
                            sizeof intervalSeconds) == 0;
    ok = ok && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
    // Also bounds how long sent data may stay unacknowledged, which otherwise
    // holds keepalive off for the whole retransmission time (many minutes).
    unsigned timeoutMs = static_cast<unsigned>(idleSeconds + intervalSeconds * probes) * 1000u;
    ok = ok && ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs) == 0;
    if (!ok) {
        err = errno;
    }
    return ok;
}

void ReadableNow(const int* fds, std::size_t count, bool* ready) {
    std::vector<pollfd> polled(count);
    for (std::size_t i = 0; i < count; ++i) {
        polled[i] = pollfd{fds[i], POLLIN, 0};  // poll leaves a negative fd out
    }
    const bool any = count > 0 && ::poll(polled.data(), polled.size(), 0) > 0;
    for (std::size_t i = 0; i < count; ++i) {
        ready[i] = any && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

void ClosedNow(const int* fds, std::size_t count, bool* closed) {
    std::vector<pollfd> polled(count);
    for (std::size_t i = 0; i < count; ++i) {
        polled[i] = pollfd{fds[i], POLLRDHUP, 0};
    }
    const bool any = count > 0 && ::poll(polled.data(), polled.size(), 0) > 0;
    for (std::size_t i = 0; i < count; ++i) {
        closed[i] = any && (polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
}

std::size_t BytesToRead(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool OutOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace sockets
}  // namespace stowline::platform
