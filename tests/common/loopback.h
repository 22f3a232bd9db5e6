#pragma once
// Loopback sockets for tests and benchmarks: a free port and a gateway's end
// of a connection to a server on 127.0.0.1. No test framework and no Qt here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace stowline::testing {

inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port that was free a moment ago (the system's pick for port 0).
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A gateway's end of one loopback connection, on a plain blocking socket;
// the reads that must not wait say so.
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
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = LoopbackAddress(port);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        if (!connected_) {
            Close();
        }
        return connected_;
    }
    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }

    // All of `bytes`, or false.
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // What has arrived so far, without waiting.
    std::string Drain() {
        std::string got;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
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
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                break;
            }
            char buf[512];
            const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, size - got.size()), 0);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // The 29-byte WSetTime reply to a first frame.
    std::string ReadReply(int timeoutMs = 5000) { return Read(29, timeoutMs); }
    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
};

}  // namespace stowline::testing
