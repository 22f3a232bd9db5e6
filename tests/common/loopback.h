#pragma once
// Loopback sockets for tests and benchmarks: a free port and a gateway's end
// of a connection to a server on 127.0.0.1, on the platform's socket calls so
// that they run on Linux and under wine alike. No test framework and no Qt.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/event_loop.h"
#include "platform/poll_wait.h"
#include "platform/socket_calls.h"

#ifdef _WIN32
#include <process.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

namespace stowline::testing {

#ifndef _WIN32
inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
#endif

// A port that was free a moment ago, below the system's range of ephemeral
// ports: the system's own pick for port 0 comes from that range, the same
// range every connect() on the machine takes its local port from, so with
// hundreds of loopback connections in tests running beside this one, one of
// them could take the port before the program under test listens on it.
// Started at a place of this process's own (tests run in parallel) and never
// the same port twice in one process.
inline int FreePort() {
#ifdef _WIN32
    const unsigned long long pid = static_cast<unsigned long long>(::_getpid());
#else
    const unsigned long long pid = static_cast<unsigned long long>(::getpid());
#endif
    constexpr int kFirst = 20000, kCount = 12000;  // 20000..31999, under 32768 and 49152
    static int next = -1;
    if (next < 0) {
        next = static_cast<int>((static_cast<unsigned long long>(
                                     std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                 (pid * 2654435761ULL)) %
                                kCount);
    }
    for (int tried = 0; tried < kCount; ++tried) {
        const int port = kFirst + next;
        next = (next + 1) % kCount;
        int err = 0;
        const int fd = platform::sockets::OpenBound(platform::CAsyncSocket::kLoopbackAddress,
                                                    static_cast<std::uint16_t>(port), err);
        if (fd >= 0) {
            platform::sockets::CloseStream(fd);
            return port;
        }
    }
    return 0;
}

// Another program listening on a port of all addresses, for as long as it lives.
class PortHolder {
  public:
    explicit PortHolder(int port) {
        int err = 0;
        fd_ = platform::sockets::OpenBound(platform::CAsyncSocket::kAnyAddress,
                                           static_cast<std::uint16_t>(port), err);
        if (fd_ >= 0 && !platform::sockets::Listen(fd_, 1, err)) {
            platform::sockets::CloseStream(fd_);
            fd_ = -1;
        }
    }
    ~PortHolder() {
        if (fd_ >= 0) {
            platform::sockets::CloseStream(fd_);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Holding() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A gateway's end of one loopback connection. Each call waits as a blocking
// socket would, except the reads that say they do not.
class LoopbackClient {
  public:
    LoopbackClient() = default;
    explicit LoopbackClient(int port) { Connect(port); }
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Drops any earlier connection first. False when nobody accepts.
    bool Connect(int port) {
        Close();
        eof_ = false;
        int err = 0;
        fd_ = platform::sockets::OpenForConnect(err);
        connected_ = fd_ >= 0 &&
                     platform::sockets::StartConnect(fd_, "127.0.0.1",
                                                     static_cast<std::uint16_t>(port), err) &&
                     Wait(platform::IEventLoop::kWritable, kConnectWaitMs) &&
                     platform::sockets::ConnectResult(fd_) == 0 && !ConnectedToItself(port);
        if (!connected_) {
            Close();
        }
        return connected_;
    }
    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    // A connect to a loopback port nobody listens on can meet itself: the
    // system picked that very port for this end (TCP's simultaneous open),
    // and what is sent comes back. A test retrying until the server listens
    // then talks to itself; such a connection counts as none.
    bool ConnectedToItself(int port) const {
        std::string address;
        std::uint16_t local = 0;
        return platform::sockets::LocalName(fd_, address, local) && local == port;
    }

    // All of `bytes`, or false.
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            int err = 0;
            const int n = platform::sockets::Send(fd_, bytes.data() + done,
                                                  static_cast<int>(bytes.size() - done), 0, err);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && platform::CAsyncSocket::WouldBlock(err) &&
                       Wait(platform::IEventLoop::kWritable, kSendWaitMs)) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }
    // What has arrived so far, without waiting.
    std::string Drain() {
        std::string got;
        char buf[4096];
        for (;;) {
            int err = 0;
            const int n = platform::sockets::Receive(fd_, buf, sizeof buf, 0, err);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                eof_ = true;
            }
            break;
        }
        return got;
    }
    // True once the server has closed its end (after draining any data).
    bool SawEof() {
        Drain();
        return eof_;
    }
    // Reads until `size` bytes have come (or the peer closed, or time ran out).
    std::string Read(std::size_t size, int timeoutMs) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !Wait(platform::IEventLoop::kReadable, static_cast<int>(left))) {
                break;
            }
            char buf[512];
            int err = 0;
            const int n = platform::sockets::Receive(
                fd_, buf, static_cast<int>(std::min(sizeof buf, size - got.size())), 0, err);
            if (n == 0 || (n < 0 && !platform::CAsyncSocket::WouldBlock(err))) {
                break;
            }
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
    // The 29-byte WSetTime reply to a first frame.
    std::string ReadReply(int timeoutMs = 5000) { return Read(29, timeoutMs); }
    void ShutdownWrite() { platform::sockets::ShutdownWrite(fd_); }
    void Close() {
        if (fd_ >= 0) {
            platform::sockets::CloseStream(fd_);
            fd_ = -1;
        }
    }

  private:
    static constexpr int kConnectWaitMs = 5000;
    static constexpr int kSendWaitMs = 5000;

    bool Wait(unsigned events, int timeoutMs) {
        std::vector<platform::PollEntry> entry{{fd_, events, 0}};
        return platform::WaitForReady(entry, timeoutMs) > 0;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
};

}  // namespace stowline::testing
