#pragma once
// Loopback rig for the server tests: the server on a poll loop with a fake
// window and a fake frame processor; gateways on LoopbackClient sockets.
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/gateway_server.h"
#include "net/server_timers.h"
#include "net/server_window.h"
#include "platform/poll_event_loop.h"
#include "protocol/interfaces.h"
#include "tests/common/loopback.h"
#include "tests/common/wine.h"

namespace stowline::testing {

// The system's codes for a refused connect and a port already held.
#ifdef _WIN32
inline constexpr int kConnectionRefused = 10061;  // WSAECONNREFUSED
// Both sockets hold their port exclusively (SO_EXCLUSIVEADDRUSE): Windows
// says WSAEADDRINUSE, wine 8 WSAEACCES.
inline int AddressInUseCode() {
    return RunningUnderWine() ? 10013 : 10048;
}
#else
inline constexpr int kConnectionRefused = ECONNREFUSED;
inline int AddressInUseCode() {
    return EADDRINUSE;
}
#endif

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
    bool WaitsForQuiet(int) override { return false; }
    void ConnectionQuiet(int) override {}

    std::vector<Block> blocks;
    std::vector<int> closed;
    std::function<void(int, const std::string&)> onFrame;
};

// The server as the window runs it: IDs emptied, state reset, listening,
// page timers armed.
struct Rig {
    explicit Rig(const std::string& port = "0") {
        window.portText = port;
        server.EmptyGatewayIds();
        server.SetFrameProcessor(&processor);
        server.ResetConnectionState();
        server.StartListening();
        timers.Start();
    }
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
        return loop.RunUntil(done, timeoutMs);
    }
    // Connects gateways one at a time, each waited for, until `count` are
    // active; returns how many got that far.
    int FillSlots(std::vector<std::unique_ptr<LoopbackClient>>& clients, int count) {
        const int port = server.ListeningPort();
        for (int i = 1; i <= count; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(port));
            if (!RunUntil([&] { return server.ActiveCount() == i; })) {
                return i - 1;
            }
        }
        return count;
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
    CServerTimers timers{loop, server};
};

}  // namespace stowline::testing
