#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stowline::platform {
namespace {
bool Transient(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}
}  // namespace

CAsyncSocket::CAsyncSocket(IEventLoop& loop) : loop_(loop) {}

CAsyncSocket::~CAsyncSocket() {
    Close();
}

bool CAsyncSocket::Create(std::uint16_t port, Bind bind) {
    return CreateAt(bind == Bind::kLoopback ? INADDR_LOOPBACK : INADDR_ANY, port);
}

bool CAsyncSocket::CreateAt(std::uint32_t address, std::uint16_t port) {
    if (fd_ >= 0) {
        lastErrno_ = EISCONN;
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastErrno_ = errno;
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        lastErrno_ = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    mode_ = Mode::kNone;
    closeDelivered_ = false;
    return true;
}

bool CAsyncSocket::Listen(int backlog) {
    if (fd_ < 0 || ::listen(fd_, backlog) != 0) {
        lastErrno_ = fd_ < 0 ? EBADF : errno;
        return false;
    }
    mode_ = Mode::kListening;
    Watch(IEventLoop::kReadable);
    return true;
}

bool CAsyncSocket::Accept(CAsyncSocket& connected) {
    if (mode_ != Mode::kListening || connected.IsOpen()) {
        lastErrno_ = EINVAL;
        return false;
    }
    int fd = pendingFd_;
    pendingFd_ = -1;
    if (fd < 0) {
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    Watch(IEventLoop::kReadable);  // the next accept notification may come now
    if (fd < 0) {
        lastErrno_ = errno;
        return false;
    }
    connected.Adopt(fd);
    return true;
}

void CAsyncSocket::Adopt(int fd) {
    fd_ = fd;
    mode_ = Mode::kStream;
    closeDelivered_ = false;
    peerClosed_ = false;
    closeError_ = 0;
    readArmed_ = true;
    Watch(IEventLoop::kReadable);
}

bool CAsyncSocket::Connect(const char* address, std::uint16_t port) {
    if (fd_ < 0 && !Create(0)) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        lastErrno_ = EINVAL;
        return false;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        lastErrno_ = errno;
        return false;
    }
    // Even an immediate success is told through OnConnect, from the loop.
    mode_ = Mode::kConnecting;
    Watch(IEventLoop::kWritable);
    return true;
}

int CAsyncSocket::Receive(void* buffer, int length, int flags) {
    if (fd_ < 0) {
        lastErrno_ = ENOTCONN;
        return kSocketError;
    }
    ssize_t n = ::recv(fd_, buffer, length < 0 ? 0 : static_cast<std::size_t>(length),
                       flags | MSG_DONTWAIT);
    const int err = n < 0 ? errno : 0;
    if (n < 0) {
        lastErrno_ = err;
    }
    if (mode_ == Mode::kStream && !closeDelivered_) {
        // A read of 0 is the peer's close, a hard error the connection's end:
        // OnClose follows from the loop (the socket stays readable).
        if ((n == 0 && length > 0 && !(flags & MSG_PEEK)) || (n < 0 && !Transient(err))) {
            peerClosed_ = true;
            closeError_ = err;
        }
        readArmed_ = true;
        Watch(IEventLoop::kReadable);
    }
    return n < 0 ? kSocketError : static_cast<int>(n);
}

int CAsyncSocket::Send(const void* buffer, int length, int flags) {
    if (fd_ < 0) {
        lastErrno_ = ENOTCONN;
        return kSocketError;
    }
    ssize_t n = ::send(fd_, buffer, length < 0 ? 0 : static_cast<std::size_t>(length),
                       flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        lastErrno_ = errno;
        return kSocketError;
    }
    return static_cast<int>(n);
}

void CAsyncSocket::Close() {
    if (retryTimer_ != 0) {
        loop_.CancelTimer(retryTimer_);
        retryTimer_ = 0;
    }
    if (watch_ != 0) {
        loop_.UnwatchFd(watch_);
        watch_ = 0;
    }
    watchEvents_ = 0;
    if (pendingFd_ >= 0) {
        ::close(pendingFd_);
        pendingFd_ = -1;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    mode_ = Mode::kNone;
    closeDelivered_ = false;
    peerClosed_ = false;
    closeError_ = 0;
    readArmed_ = true;
}

std::uint16_t CAsyncSocket::LocalPort() const {
    if (fd_ < 0) {
        return 0;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

bool CAsyncSocket::PeerName(std::string& address, std::uint16_t& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET) {
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) {
        return false;
    }
    address = text;
    port = ntohs(addr.sin_port);
    return true;
}

bool CAsyncSocket::SetKeepAlive(int idleSeconds, int intervalSeconds, int probes) {
    if (fd_ < 0) {
        return false;
    }
    int one = 1;
    bool ok = ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0;
    ok = ok && ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0;
    ok = ok && ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds,
                            sizeof intervalSeconds) == 0;
    ok = ok && ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
    // Also bounds how long sent data may stay unacknowledged, which otherwise
    // holds keepalive off for the whole retransmission time (many minutes).
    unsigned timeoutMs = static_cast<unsigned>(idleSeconds + intervalSeconds * probes) * 1000u;
    ok = ok && ::setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs) == 0;
    if (!ok) {
        lastErrno_ = errno;
    }
    return ok;
}

bool CAsyncSocket::PeerHasClosed() const {
    if (fd_ < 0 || mode_ != Mode::kStream) {
        return false;
    }
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void CAsyncSocket::Watch(unsigned events) {
    if (fd_ < 0) {
        return;
    }
    if (watch_ == 0) {
        if (events == 0) {
            return;
        }
        watch_ = loop_.WatchFd(fd_, events, [this](unsigned ready) { OnReady(ready); });
    } else if (events != watchEvents_) {
        loop_.SetWatchEvents(watch_, events);
    }
    watchEvents_ = events;
}

// Each branch ends with the notification: its handler may destroy this object.
void CAsyncSocket::OnReady(unsigned ready) {
    if (fd_ < 0) {
        return;
    }
    switch (mode_) {
        case Mode::kListening: {
            if (pendingFd_ < 0) {
                int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    int e = errno;
                    lastErrno_ = e;
                    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                        // Out of descriptors: pause, or poll() would spin on the backlog.
                        Watch(0);
                        if (retryTimer_ == 0) {
                            retryTimer_ = loop_.StartTimer(100, [this] {
                                retryTimer_ = 0;
                                if (mode_ == Mode::kListening && pendingFd_ < 0) {
                                    Watch(IEventLoop::kReadable);
                                }
                            });
                        }
                    }
                    return;
                }
                pendingFd_ = fd;
            }
            Watch(0);
            OnAccept(0);
            return;
        }
        case Mode::kConnecting: {
            if (!(ready & IEventLoop::kWritable)) {
                return;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0) {
                mode_ = Mode::kStream;
                Watch(IEventLoop::kReadable);
            } else {
                mode_ = Mode::kNone;
                Watch(0);
            }
            OnConnect(err);
            return;
        }
        case Mode::kStream: {
            if (closeDelivered_) {
                return;
            }
            if (peerClosed_) {
                closeDelivered_ = true;
                Watch(0);
                OnClose(closeError_);
                return;
            }
            if (!readArmed_) {
                // The last OnReceive has not read yet (its handler sits in a
                // modal box): quiet until Receive is called, or this spins.
                Watch(0);
                return;
            }
            // The watch stays on: the handler's Receive re-arms, so a normal
            // receive switches nothing in the loop.
            readArmed_ = false;
            OnReceive(0);
            return;
        }
        case Mode::kNone:
            return;
    }
}

}  // namespace stowline::platform
