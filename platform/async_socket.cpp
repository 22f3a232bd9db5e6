#include "platform/async_socket.h"

#include "platform/socket_calls.h"

#include <vector>

namespace stowline::platform {

CAsyncSocket::CAsyncSocket(IEventLoop& loop) : loop_(loop) {}

CAsyncSocket::~CAsyncSocket() {
    Close();
}

bool CAsyncSocket::Create(std::uint16_t port, Bind bind) {
    return CreateAt(bind == Bind::kLoopback ? kLoopbackAddress : kAnyAddress, port);
}

bool CAsyncSocket::CreateAt(std::uint32_t address, std::uint16_t port) {
    if (fd_ >= 0) {
        lastErrno_ = sockets::kAlreadyOpen;
        return false;
    }
    const int fd = sockets::OpenBound(address, port, lastErrno_);
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    mode_ = Mode::kNone;
    closeDelivered_ = false;
    return true;
}

bool CAsyncSocket::Listen(int backlog) {
    if (fd_ < 0) {
        lastErrno_ = sockets::kNotOpen;
        return false;
    }
    if (!sockets::Listen(fd_, backlog, lastErrno_)) {
        return false;
    }
    mode_ = Mode::kListening;
    Watch(IEventLoop::kReadable);
    return true;
}

bool CAsyncSocket::Accept(CAsyncSocket& connected) {
    if (mode_ != Mode::kListening || connected.IsOpen()) {
        lastErrno_ = sockets::kInvalid;
        return false;
    }
    int fd = pendingFd_;
    pendingFd_ = -1;
    if (fd < 0) {
        fd = sockets::AcceptStream(fd_, lastErrno_);
    }
    Watch(IEventLoop::kReadable);  // the next accept notification may come now
    if (fd < 0) {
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
    if (!sockets::StartConnect(fd_, address, port, lastErrno_)) {
        return false;
    }
    // Even an immediate success is told through OnConnect, from the loop.
    mode_ = Mode::kConnecting;
    Watch(IEventLoop::kWritable);
    return true;
}

int CAsyncSocket::Receive(void* buffer, int length, int flags) {
    if (fd_ < 0) {
        lastErrno_ = sockets::kNotOpen;
        return kSocketError;
    }
    int err = 0;
    const int n = sockets::Receive(fd_, buffer, length, flags, err);
    if (n < 0) {
        lastErrno_ = err;
    }
    if (mode_ == Mode::kStream && !closeDelivered_) {
        // A read of 0 is the peer's close, a hard error the connection's end:
        // OnClose follows from the loop (the socket stays readable).
        if ((n == 0 && length > 0 && !(flags & sockets::kPeek)) || (n < 0 && !WouldBlock(err))) {
            peerClosed_ = true;
            closeError_ = n == 0 ? sockets::EndOfStreamError(fd_) : err;
        }
        readArmed_ = true;
        Watch(IEventLoop::kReadable);
    }
    return n < 0 ? kSocketError : n;
}

int CAsyncSocket::Send(const void* buffer, int length, int flags) {
    if (fd_ < 0) {
        lastErrno_ = sockets::kNotOpen;
        return kSocketError;
    }
    const int n = sockets::Send(fd_, buffer, length, flags, lastErrno_);
    return n < 0 ? kSocketError : n;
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
        sockets::CloseStream(pendingFd_);
        pendingFd_ = -1;
    }
    if (fd_ >= 0) {
        sockets::CloseStream(fd_);
        fd_ = -1;
    }
    mode_ = Mode::kNone;
    closeDelivered_ = false;
    peerClosed_ = false;
    closeError_ = 0;
    readArmed_ = true;
}

void CAsyncSocket::SetReceiveBuffer(int bytes) {
    if (fd_ >= 0) {
        sockets::SetReceiveBuffer(fd_, bytes);
    }
}

std::uint16_t CAsyncSocket::LocalPort() const {
    std::string address;
    std::uint16_t port = 0;
    return fd_ >= 0 && sockets::LocalName(fd_, address, port) ? port : 0;
}

bool CAsyncSocket::PeerName(std::string& address, std::uint16_t& port) const {
    return fd_ >= 0 && sockets::PeerName(fd_, address, port);
}

bool CAsyncSocket::PendingPeerName(std::string& address, std::uint16_t& port) {
    if (mode_ != Mode::kListening) {
        return false;
    }
    if (pendingFd_ < 0) {
        int e = 0;
        const int fd = sockets::AcceptStream(fd_, e);
        if (fd < 0) {
            lastErrno_ = e;
            return false;
        }
        pendingFd_ = fd;
    }
    return sockets::PeerName(pendingFd_, address, port);
}

bool CAsyncSocket::SetKeepAlive(int idleSeconds, int intervalSeconds, int probes) {
    return fd_ >= 0 && sockets::KeepAlive(fd_, idleSeconds, intervalSeconds, probes, lastErrno_);
}

void CAsyncSocket::ReadyToRead(const CAsyncSocket* const* sockets, std::size_t count, bool* ready) {
    std::vector<int> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = sockets[i]->fd_;
    }
    sockets::ReadableNow(fds.data(), count, ready);
}

void CAsyncSocket::PeersClosed(const CAsyncSocket* const* sockets, std::size_t count,
                               bool* closed) {
    std::vector<int> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = sockets[i]->mode_ == Mode::kStream ? sockets[i]->fd_ : -1;
    }
    sockets::ClosedNow(fds.data(), count, closed);
}

std::size_t CAsyncSocket::BytesToRead() const {
    return mode_ == Mode::kStream ? sockets::BytesToRead(fd_) : 0;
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
                int e = 0;
                const int fd = sockets::AcceptStream(fd_, e);
                if (fd < 0) {
                    lastErrno_ = e;
                    if (sockets::OutOfResources(e)) {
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
            const int err = sockets::ConnectResult(fd_);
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
