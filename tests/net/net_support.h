#pragma once
// Loopback rig for the server tests: the server on a poll loop with a fake
// window and a fake frame processor, and plain blocking-free client sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/gateway_server.h"
#include "net/page_timers.h"
#include "net/server_window.h"
#include "platform/poll_event_loop.h"
#include "protocol/interfaces.h"

namespace stowline::testing {

class FakeWindow : public IServerWindow {
  public:
    void SetNetworkPicture(std::uint8_t value) override { pictures.push_back(value); }
    void SetRxLed(std::uint8_t value) override { rxLed.push_back(value); }
    std::string GatewayLabel(int index) override { return labels[index]; }
    void SetGatewayLabel(int index, const std::string& text) override { labels[index] = text; }
    std::string PortBoxText() override { return portText; }
    void ShowMessage(const std::string& text) override {
        messages.push_back(text);
        if (onMessage) {
            onMessage();
        }
    }

    std::string labels[6];
    std::string portText = "0";
    std::vector<int> pictures;
    std::vector<int> rxLed;
    std::vector<std::string> messages;
    std::function<void()> onMessage;
};

struct Block {
    int id;
    std::string bytes;
    std::string area;  // all 256 bytes of the receive area at the hand-over
};

class FakeProcessor : public IFrameProcessor {
  public:
    void ProcessReceivedFrame(int connectionId, const std::uint8_t* bytes, int count) override {
        blocks.push_back(Block{connectionId,
                               std::string(reinterpret_cast<const char*>(bytes), count),
                               std::string(reinterpret_cast<const char*>(bytes), 256)});
        if (onFrame) {
            onFrame(connectionId, blocks.back().bytes);
        }
    }
    void ConnectionClosed(int connectionId) override { closed.push_back(connectionId); }

    std::vector<Block> blocks;
    std::vector<int> closed;
    std::function<void(int, const std::string&)> onFrame;
};

// A gateway's end of a connection, on a plain socket.
class Client {
  public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    bool Send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What has arrived so far, without waiting.
    std::string Drain() {
        std::string got;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buf, n);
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

// The server as the window runs it: IDs emptied, state reset, listening,
// page timers armed.
struct Rig {
    explicit Rig(const std::string& port = "0") {
        window.portText = port;
        CGatewayServer::EmptyGatewayIds();
        server.SetFrameProcessor(&processor);
        server.ResetConnectionState();
        server.StartListening();
        timers.Start();
    }
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
        return loop.RunUntil(done, timeoutMs);
    }
    // Registers the gateway on its first block the way the protocol does.
    void RegisterOnFirstFrame() {
        processor.onFrame = [this](int id, const std::string& bytes) {
            if (server.GatewayId(id).empty()) {
                std::string gid = bytes.substr(1, 8);
                server.SetGatewayId(id, gid);
                server.ShowGatewayLabel(gid);
            }
        };
    }

    platform::PollEventLoop loop;
    FakeWindow window;
    FakeProcessor processor;
    CGatewayServer server{loop, window};
    CPageTimers timers{loop, server};
};

// A free port: bound and released again at once.
inline int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace stowline::testing
