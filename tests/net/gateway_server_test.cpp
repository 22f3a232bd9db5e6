// The connection server over real loopback sockets with a fake window and a
// fake frame processor.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <algorithm>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "net_support.h"
#include "platform/clock.h"
#include "platform/day_file.h"
#include "platform/stderr_line.h"
#include "tests/common/stderr_capture.h"
#include "tests/common/temp_dir.h"

namespace stowline::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(PortFromText, NumberAtTheStartLow16Bits) {
    struct Case {
        const char* text;
        std::uint16_t port;
    } cases[] = {
        {"5000", 5000},
        {"  5000", 5000},
        {"\t+5000", 5000},
        {"5000abc", 5000},
        {"", 0},
        {"abc", 0},
        {"+", 0},
        {" - 1", 0},
        {"65536", 0},
        {"70000", 4464},
        {"-1", 65535},
        {"123456789012", 0x1A14},
        {"5000 6000", 5000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortFromText(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(PortFromText, IsPortNumberOnlyForPlainNumbersOfOneTo65535) {
    struct Case {
        const char* text;
        bool port;
    } cases[] = {
        {"5000", true},   {" 502 ", true},  {"\t65535", true}, {"1", true},       {"", false},
        {"   ", false},   {"0", false},     {"65536", false},  {"abc", false},    {"+5000", false},
        {"50 00", false}, {"5000x", false}, {"-1", false},     {"123456", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPortNumber(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(GatewayServer, ConnectionLifeFromAcceptToClose) {
    Rig rig;
    ASSERT_NE(rig.server.ListeningPort(), 0);
    // Before anything happens the mirror agrees, so timer 10000 sets no picture.
    rig.loop.RunFor(150);
    EXPECT_TRUE(rig.window.pictures.empty());

    LoopbackClient c(rig.server.ListeningPort());
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    EXPECT_TRUE(rig.server.SlotInUse(1));
    EXPECT_FALSE(rig.server.SlotInUse(0));
    EXPECT_EQ(rig.server.NextId(), 2);
    EXPECT_EQ(rig.server.LinkState(), 1);
    EXPECT_EQ(rig.server.LinkEvent(), 1);
    EXPECT_EQ(rig.window.pictures, std::vector<int>{1});
    // The 100 ms timer mirrors the change and sets the picture a second time.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.MirroredLinkState() == 1; }));
    EXPECT_EQ(rig.window.pictures, (std::vector<int>{1, 1}));

    // Received bytes reach the processor; its reply goes out on the connection.
    rig.processor.onFrame = [&](int id, const std::string&) {
        const std::uint8_t reply[] = {'o', 'k'};
        rig.server.Send(id, reply, sizeof reply);
    };
    ASSERT_TRUE(c.Send("hello"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 1; }));
    EXPECT_EQ(rig.processor.blocks[0].id, 1);
    EXPECT_EQ(rig.processor.blocks[0].bytes, "hello");
    EXPECT_EQ(rig.processor.blocks[0].area, "hello" + std::string(251, '\0'));
    EXPECT_EQ(rig.window.rxLed, std::vector<int>{1});
    std::string got;
    ASSERT_TRUE(rig.RunUntil([&] { return (got += c.Drain()) == "ok"; }));

    c.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }));
    EXPECT_EQ(rig.processor.closed, std::vector<int>{1});
    EXPECT_FALSE(rig.server.SlotInUse(1));
    EXPECT_EQ(rig.server.LinkState(), 0);
    EXPECT_EQ(rig.server.LinkEvent(), 2);
    EXPECT_EQ(rig.window.pictures.back(), 0);
    // A close is never handed over as an empty block.
    EXPECT_EQ(rig.processor.blocks.size(), 1u);
}

#ifndef _WIN32  // poll() on the raw descriptors; wine keeps its own queue
// Gateways that connect while the loop is busy elsewhere (the window
// drawing, a long block) wait in the listen queue: with a queue of 128 the
// rest of a burst was dropped, and each dropped gateway's system tried again
// only a second later (400 connections a second with the window shown).
TEST(GatewayServer, ConnectBurstWhileTheLoopIsBusyWaitsInTheQueue) {
    Rig rig;
    constexpr int kBurst = 400;
    std::vector<int> fds;
    for (int i = 0; i < kBurst; ++i) {
        int err = 0;
        const int fd = platform::sockets::OpenForConnect(err);
        ASSERT_GE(fd, 0) << err;
        fds.push_back(fd);
        ASSERT_TRUE(platform::sockets::StartConnect(
            fd, "127.0.0.1", static_cast<std::uint16_t>(rig.server.ListeningPort()), err))
            << err;
    }
    // The loop does not run: only the system's queue holds them. A dropped
    // connect would be tried again after a second, well past this wait.
    std::vector<pollfd> polls;
    for (const int fd : fds) {
        polls.push_back(pollfd{fd, POLLOUT, 0});
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    int connected = 0;
    while (connected < kBurst && std::chrono::steady_clock::now() < until) {
        ::poll(polls.data(), polls.size(), 20);
        connected = 0;
        for (const pollfd& p : polls) {
            connected += (p.revents & POLLOUT) != 0 && platform::sockets::ConnectResult(p.fd) == 0;
        }
    }
    EXPECT_EQ(connected, kBurst);
    ASSERT_TRUE(
        rig.RunUntil([&] { return rig.server.ActiveCount() == CGatewayServer::kTableSize - 1; }));
    for (const int fd : fds) {
        platform::sockets::CloseStream(fd);
    }
}

#endif

TEST(GatewayServer, MaxConnectionsSettingIsAWholeNumberUpToTheMost) {
    struct Case {
        const char* text;
        int connections;
        bool said;
    };
    const Case cases[] = {{"", 99, false},   {" 1000 ", 1000, false}, {"100000", 100000, false},
                          {"1", 1, false},   {"0", 99, true},         {"100001", 99, true},
                          {"12a", 99, true}, {"-5", 99, true},        {"99999999999", 99, true}};
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(MaxConnectionsFromText(c.text, problem), c.connections) << c.text;
        EXPECT_EQ(!problem.empty(), c.said) << c.text << ": " << problem;
    }
}

TEST(GatewayServer, ReceivesAtMost256BytesPerNotification) {
    Rig rig;
    LoopbackClient c(rig.server.ListeningPort());
    std::string data;
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<char>('A' + i % 26));
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    ASSERT_TRUE(c.Send(data));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 2; }));
    EXPECT_EQ(rig.processor.blocks[0].bytes, data.substr(0, 256));
    EXPECT_EQ(rig.processor.blocks[1].bytes, data.substr(256));
    // The area is filled with zeros before each read: nothing of the first block is left.
    EXPECT_EQ(rig.processor.blocks[1].area, data.substr(256) + std::string(212, '\0'));
    EXPECT_EQ(rig.window.rxLed.size(), 2u);
}

TEST(GatewayServer, DataSentJustBeforeCloseIsHandedOverFirst) {
    Rig rig;
    LoopbackClient c(rig.server.ListeningPort());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    ASSERT_TRUE(c.Send(std::string(600, 'x')));
    c.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.processor.closed.empty(); }));
    ASSERT_EQ(rig.processor.blocks.size(), 3u);
    EXPECT_EQ(rig.processor.blocks[0].bytes.size(), 256u);
    EXPECT_EQ(rig.processor.blocks[1].bytes.size(), 256u);
    EXPECT_EQ(rig.processor.blocks[2].bytes.size(), 88u);
}

TEST(GatewayServer, CloseClearsTheLabelOfItsGateway) {
    Rig rig;
    rig.RegisterOnFirstFrame();
    int port = rig.server.ListeningPort();
    auto a = std::make_unique<LoopbackClient>(port);
    auto b = std::make_unique<LoopbackClient>(port);
    auto silent = std::make_unique<LoopbackClient>(port);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 3; }));
    a->Send("#GW000001 first");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 1; }));
    b->Send("#GW000002 first");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 2; }));
    EXPECT_EQ(rig.window.labels[0], "GW000001");
    EXPECT_EQ(rig.window.labels[1], "GW000002");

    // A connection that never sent a frame touches no label that shows a gateway.
    silent.reset();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 2; }));
    EXPECT_EQ(rig.window.labels[0], "GW000001");
    EXPECT_EQ(rig.window.labels[1], "GW000002");

    // The gateway reconnects: a new id; its old connection's close clears the
    // label although the new connection carries the same ID.
    auto again = std::make_unique<LoopbackClient>(port);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 3; }));
    again->Send("#GW000001 again");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 3; }));
    EXPECT_EQ(rig.processor.blocks[2].id, 4);
    a.reset();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 2; }));
    EXPECT_EQ(rig.window.labels[0], "");
    EXPECT_EQ(rig.window.labels[1], "GW000002");
    EXPECT_EQ(rig.server.GatewayId(1), "");
    EXPECT_EQ(rig.server.GatewayId(4), "GW000001");
    EXPECT_EQ(rig.server.LinkState(), 1);

    b.reset();
    again.reset();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }));
    EXPECT_EQ(rig.server.LinkState(), 0);
    EXPECT_EQ(rig.server.LinkEvent(), 2);
    for (const auto& label : rig.window.labels) {
        EXPECT_EQ(label, "");
    }
}

// The close line counts its frames in words a reader expects.
TEST(GatewayServer, TheCloseLineSaysOneFrameOrNFrames) {
    Rig rig;
    rig.processor.onFrame = [&](int id, const std::string& bytes) {
        if (rig.server.GatewayId(id).empty()) {
            rig.server.SetGatewayId(id, bytes.substr(1, 8));
        }
        rig.server.CountFrame(id, FrameTally{true, 0, false});
    };
    const struct {
        int frames;
        const char* line;
    } cases[] = {
        {1, "stowline: gateway GW000001 closed after 1 frame"},
        {2, "stowline: gateway GW000002 closed after 2 frames"},
    };
    for (const auto& c : cases) {
        // Closes of earlier tests in this second may have used up the few said
        // one by one; a quiet interval later the next one is said at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(platform::kEventLineIntervalMs));
        platform::FlushEventReports();
        StderrCapture err;
        auto g = std::make_unique<LoopbackClient>(rig.server.ListeningPort());
        const std::string id = "#GW00000" + std::to_string(c.frames);
        for (int i = 0; i < c.frames; ++i) {
            const std::size_t before = rig.processor.blocks.size();
            g->Send(id);
            ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == before + 1; }));
        }
        g.reset();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }));
        std::vector<std::string> closes;  // not the counted lines of earlier tests
        for (const std::string& l : err.Lines()) {
            if (l.find(" closed after ") != std::string::npos) {
                closes.push_back(l);
            }
        }
        EXPECT_EQ(std::vector<std::string>{c.line}, closes);
    }
}

TEST(GatewayServer, ShowGatewayLabelFillsTheFirstFreeOfSix) {
    Rig rig;
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(rig.server.ShowGatewayLabel("GW00000" + std::to_string(i)));
    }
    EXPECT_TRUE(rig.server.ShowGatewayLabel("GW000003"));  // already shown
    EXPECT_FALSE(rig.server.ShowGatewayLabel("GW000007"));
    EXPECT_EQ(rig.window.labels[5], "GW000005");
    rig.window.labels[2] = "";
    EXPECT_TRUE(rig.server.ShowGatewayLabel("GW000007"));
    EXPECT_EQ(rig.window.labels[2], "GW000007");
}

// A box opened inside frame handling runs a nested loop. Another
// connection's block that arrives meanwhile is not read then, but it is not
// stranded either: it is handed over as soon as the first block is done,
// although that gateway sends nothing more.
TEST(GatewayServer, BlockSkippedWhileBusyIsHandledOnceTheFlagClears) {
    Rig rig;
    int port = rig.server.ListeningPort();
    LoopbackClient a(port);
    LoopbackClient b(port);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 2; }));
    bool sawBWhileBusy = false;
    std::size_t rxBefore = 0;
    rig.processor.onFrame = [&](int id, const std::string&) {
        if (id != 1) {
            return;
        }
        rxBefore = rig.window.rxLed.size();
        b.Send("from b");
        rig.loop.RunFor(300);  // the modal box
        for (const auto& blk : rig.processor.blocks) {
            sawBWhileBusy |= blk.id == 2;
        }
        EXPECT_TRUE(rig.server.ReceiveBusy());
        // The skipped notification still lit the RX LED.
        EXPECT_GT(rig.window.rxLed.size(), rxBefore);
    };
    a.Send("from a");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 2; }));
    EXPECT_FALSE(sawBWhileBusy);
    EXPECT_EQ(rig.processor.blocks[1].id, 2);
    EXPECT_EQ(rig.processor.blocks[1].bytes, "from b");
    EXPECT_FALSE(rig.server.ReceiveBusy());
    // Both connections are served as usual afterwards.
    rig.processor.onFrame = nullptr;
    b.Send("more b");
    a.Send("more a");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 4; }));
}

TEST(GatewayServer, FailingHandOverLeavesTheServerReceiving) {
    Rig rig;
    LoopbackClient c(rig.server.ListeningPort());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    rig.processor.onFrame = [](int, const std::string&) { throw std::runtime_error("disk"); };
    c.Send("one");
    EXPECT_THROW(rig.RunUntil([&] { return rig.processor.blocks.size() == 1; }),
                 std::runtime_error);
    EXPECT_FALSE(rig.server.ReceiveBusy());
    rig.processor.onFrame = nullptr;
    c.Send("two");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 2; }));
    EXPECT_EQ(rig.processor.blocks[1].bytes, "two");
    EXPECT_EQ(rig.processor.blocks[1].area, "two" + std::string(253, '\0'));
}

TEST(GatewayServer, PortChangeTakesEffectOnlyOnceIdleAfterADisconnect) {
    Rig rig;
    int first = rig.server.ListeningPort();
    int wanted = FreePort();
    // Before the first connection of a run the Port box is not looked at again.
    rig.window.portText = std::to_string(wanted);
    rig.loop.RunFor(1300);
    EXPECT_EQ(rig.server.ListeningPort(), first);

    {
        LoopbackClient c(first);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
        // Not while a gateway is connected either.
        rig.loop.RunFor(1200);
        EXPECT_EQ(rig.server.ListeningPort(), first);
    }
    auto closedAt = Clock::now();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ListeningPort() == wanted; }, 3000));
    EXPECT_LT(Clock::now() - closedAt, milliseconds(1500));
    EXPECT_EQ(rig.server.PortText(), std::to_string(wanted));
    LoopbackClient c(wanted);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    EXPECT_EQ(rig.server.NextId(), 3);
}

TEST(GatewayServer, HealthyIdleListenerIsKept) {
    Rig rig;  // port text "0": the system's choice, which a re-creation would change
    int port = rig.server.ListeningPort();
    {
        LoopbackClient c(port);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }));
    rig.loop.RunFor(2200);
    EXPECT_EQ(rig.server.ListeningPort(), port);
    LoopbackClient again(port);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
}

TEST(GatewayServer, ListenerThatFailedToBindIsRetried) {
    int port = FreePort();
    // Something else holds the port when the server starts.
    int err = 0;
    const int holder = platform::sockets::OpenBound(platform::CAsyncSocket::kAnyAddress,
                                                    static_cast<std::uint16_t>(port), err);
    ASSERT_GE(holder, 0) << err;
    ASSERT_TRUE(platform::sockets::Listen(holder, 1, err)) << err;

    StderrCapture said;
    Rig rig(std::to_string(port));
    EXPECT_EQ(rig.server.ListeningPort(), 0);
    rig.loop.RunFor(1100);
    EXPECT_EQ(rig.server.ListeningPort(), 0);
    // Said once, in the system's words for the code (Windows: FormatMessageW,
    // whose text the C runtime's strerror does not have).
    const std::string reason = platform::ErrorText(AddressInUseCode());
    EXPECT_EQ(std::vector<std::string>{"stowline: cannot listen on port " + std::to_string(port) +
                                       ": " + reason},
              said.Lines());
    EXPECT_EQ(reason.find("Unknown error"), std::string::npos) << reason;
    EXPECT_NE(reason.rfind("error ", 0), 0u) << "the system has no text for it: " << reason;
    platform::sockets::CloseStream(holder);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ListeningPort() == port; }, 2500));
    LoopbackClient c(port);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
}

TEST(GatewayServer, SlotsAreReusedAndTheHundredthIsRefused) {
    Rig rig;
    int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    // Ids 1..99 handed out in order; the message comes with the 99th, not the 98th.
    for (int i = 1; i <= 99; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == i; })) << i;
        if (i == 98) {
            EXPECT_TRUE(rig.window.messages.empty());
        }
    }
    EXPECT_EQ(rig.window.messages, std::vector<std::string>{"Overflow ListenSocket "});
    EXPECT_EQ(rig.server.NextId(), 100);

    // The 100th simultaneous request is accepted and closed at once.
    LoopbackClient extra(port);
    ASSERT_TRUE(extra.Connected());
    ASSERT_TRUE(rig.RunUntil([&] { return extra.SawEof(); }));
    EXPECT_EQ(rig.server.ActiveCount(), 99);
    // ... while the 99 keep working.
    clients[41]->Send("still here");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 1; }));
    EXPECT_EQ(rig.processor.blocks[0].id, 42);

    // Closed slots are used again, lowest first.
    clients[6].reset();  // id 7
    clients[2].reset();  // id 3
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 97; }));
    clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 98; }));
    clients.back()->Send("in 3");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 2; }));
    EXPECT_EQ(rig.processor.blocks[1].id, 3);
    EXPECT_EQ(rig.window.messages.size(), 1u);
    // Filling the last free slot shows the message again.
    clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 99; }));
    EXPECT_TRUE(rig.server.SlotInUse(7));
    EXPECT_EQ(rig.window.messages.size(), 2u);

    // Many connections come and go: the server keeps taking gateways.
    for (int round = 0; round < 150; ++round) {
        clients[10 + round % 20].reset();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 98; }));
        clients[10 + round % 20] = std::make_unique<LoopbackClient>(port);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 99; })) << round;
    }
}

// The steady clock at a time the test sets.
struct SteadyClockAt {
    explicit SteadyClockAt(std::int64_t ms) : now(std::make_shared<std::int64_t>(ms)) {
        platform::SetSteadyClockForTesting([n = now] { return *n; });
    }
    ~SteadyClockAt() { platform::SetSteadyClockForTesting({}); }
    std::shared_ptr<std::int64_t> now;
};

// With every slot in use, a newcomer makes room by closing the connection
// silent the longest (no valid frame; from its accept when it sent none) of
// those silent for longer than StaleMinutes or, having never sent a valid
// frame, for a minute. Without one it is refused, counted and said.
TEST(GatewayServer, FullTableMakesRoomByClosingTheConnectionSilentTheLongest) {
    SteadyClockAt clock(1000000);
    // Floods counted by earlier tests of this process are told and forgotten
    // first, or their lines would come inside the capture.
    *clock.now = std::int64_t{1} << 50;
    platform::FlushEventReports();
    *clock.now += platform::kEventLineIntervalMs;
    platform::FlushEventReports();
    *clock.now = 1000000;
    StderrCapture err;
    Rig rig;
    rig.server.SetStaleMinutes(2);
    const int port = rig.server.ListeningPort();
    rig.processor.onFrame = [&](int id, const std::string& bytes) {
        rig.server.CountFrame(id, FrameTally{bytes == "valid", 0, false});
    };
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    // 1 and 2 report, 3 sends only a frame with a wrong checksum.
    ASSERT_EQ(3, rig.FillSlots(clients, 3));
    clients[0]->Send("valid");
    clients[1]->Send("valid");
    clients[2]->Send("bad");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.size() == 3; }));
    *clock.now += 1000;  // 4 .. 99 connect a second later and say nothing
    for (int i = 4; i <= 99; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == i; })) << i;
    }
    const std::int64_t start = 1000000;
    const struct {
        std::int64_t at;  // ms after 1 .. 3 connected
        int closed;       // 0: the newcomer is refused
        const char* why;
    } steps[] = {
        {59999, 0, "3 has been quiet 59.999 s: within the grace"},
        {60000, 3, "3 first: the oldest without a valid frame"},
        {61000, 4, "then 4, the next oldest"},
        {61000, 5, "then 5: as old as 6 .. 99, accepted before them"},
        {120001, 1, "1, silent 120.001 s, longer than StaleMinutes and than anyone"},
    };
    std::uint64_t refused = 0;
    for (const auto& step : steps) {
        *clock.now = start + step.at;
        if (step.at == 120001) {
            // 2 reports once more before that: it stays.
            *clock.now = start + 100000;
            platform::FlushEventReports();  // as the 100 ms timer may have done by now
            clients[1]->Send("valid");
            ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.back().id == 2; }));
            *clock.now = start + step.at;
        }
        auto newcomer = std::make_unique<LoopbackClient>(port);
        rig.processor.closed.clear();
        ASSERT_TRUE(rig.RunUntil([&] {
            return !rig.processor.closed.empty() || newcomer->SawEof();
        })) << step.why;
        if (step.closed == 0) {
            EXPECT_TRUE(newcomer->SawEof()) << step.why;
            EXPECT_TRUE(rig.processor.closed.empty()) << step.why;
            EXPECT_EQ(++refused, rig.server.Totals().connectionsRefused) << step.why;
            continue;
        }
        EXPECT_EQ(std::vector<int>{step.closed}, rig.processor.closed) << step.why;
        EXPECT_TRUE(rig.RunUntil([&] { return clients[step.closed - 1]->SawEof(); })) << step.why;
        const std::string hello = "newcomer in " + std::to_string(step.closed);
        newcomer->Send(hello);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.blocks.back().bytes == hello; }));
        EXPECT_EQ(rig.processor.blocks.back().id, step.closed) << "not in the freed slot";
        EXPECT_FALSE(newcomer->SawEof()) << step.why;
        EXPECT_EQ(refused, rig.server.Totals().connectionsRefused) << step.why;
        clients[step.closed - 1] = std::move(newcomer);
    }
    EXPECT_FALSE(clients[1]->SawEof());
    EXPECT_EQ(rig.server.ActiveCount(), 99);

    // Each close is told on stderr with why; that line is the close's only one.
    std::vector<std::string> told;
    for (const std::string& l : err.Lines()) {
        if (l.find("closed to make room") != std::string::npos) {
            told.push_back(l);
        }
        EXPECT_EQ(l.find(" closed after "), std::string::npos) << l;
    }
    // 5's close, in the same second as 4's, waits for the second to pass.
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[0].rfind("stowline: connection 3 from 127.0.0.1:", 0), 0u) << told[0];
    EXPECT_NE(told[0].find("closed to make room: no valid frame in 60 s"), std::string::npos)
        << told[0];
    EXPECT_EQ(told[1].rfind("stowline: connection 4 from 127.0.0.1:", 0), 0u) << told[1];
    EXPECT_EQ(told[2].rfind("stowline: connection 5 from 127.0.0.1:", 0), 0u) << told[2];
    EXPECT_NE(told[3].find("closed to make room: silent for 120 s, longer than 2 minutes, and all "
                           "99 connection slots in use"),
              std::string::npos)
        << told[3];
}

TEST(GatewayServer, RefusedWhileTheOverflowBoxIsOpen) {
    Rig rig;
    int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    std::unique_ptr<LoopbackClient> extra;
    bool extraRefused = false;
    rig.window.onMessage = [&] {
        // A connection request comes while the box's nested loop runs.
        extra = std::make_unique<LoopbackClient>(port);
        extraRefused = rig.RunUntil([&] { return extra->SawEof(); }, 2000);
    };
    ASSERT_EQ(99, rig.FillSlots(clients, 99));
    EXPECT_TRUE(extraRefused);
    EXPECT_EQ(rig.server.ActiveCount(), 99);
}

// With every slot in use, a gateway drops its connection and reconnects at
// once: the server sees the new request before the old close, and must not
// refuse it (its first frame would be lost).
TEST(GatewayServer, ReconnectWhileFullIsAcceptedOnceTheOldCloseIsHandled) {
    Rig rig;
    int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    ASSERT_EQ(99, rig.FillSlots(clients, 99));
    // Both happen before the server's loop runs again.
    clients[5].reset();  // id 6
    LoopbackClient again(port);
    ASSERT_TRUE(again.Connected());
    again.Send("first frame");
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.processor.blocks.empty(); }, 3000));
    EXPECT_EQ(rig.processor.blocks[0].id, 6);
    EXPECT_EQ(rig.processor.blocks[0].bytes, "first frame");
    EXPECT_FALSE(again.SawEof());
    EXPECT_EQ(rig.server.ActiveCount(), 99);
}

// wine's WSAPoll tells a peer's close only once the bytes before it are read,
// so there a close behind unread blocks is not seen before its turn.
constexpr const char* kWineTellsCloseLate =
    "wine tells a close behind unread bytes only once they are read";

// The same under load: the old connection's close waits behind many blocks
// still to be read (here each takes a millisecond to handle), longer than a
// full table lets a request wait. The newcomer is still taken, and nothing
// either connection sent is lost.
TEST(GatewayServer, ReconnectWhileFullWithTheOldCloseBehindManyBlocksLosesNothing) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << kWineTellsCloseLate;
    }
    Rig rig;
    const int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    ASSERT_EQ(99, rig.FillSlots(clients, 99));
    std::string oldBytes;
    rig.processor.onFrame = [&](int id, const std::string& bytes) {
        if (id == 6 && rig.processor.closed.empty()) {
            oldBytes += bytes;
            std::this_thread::sleep_for(milliseconds(1));
        }
    };
    std::string sent;
    for (int i = 0; sent.size() < 256 * 300; ++i) {
        sent += "frame " + std::to_string(i) + ";";
    }
    ASSERT_TRUE(clients[5]->Send(sent));  // id 6
    clients[5].reset();
    LoopbackClient again(port);
    ASSERT_TRUE(again.Connected());
    ASSERT_TRUE(again.Send("first frame"));
    ASSERT_TRUE(rig.RunUntil(
        [&] {
            return !rig.processor.closed.empty() &&
                   rig.processor.blocks.back().bytes == "first frame";
        },
        5000));
    EXPECT_EQ(oldBytes, sent);
    EXPECT_EQ(rig.processor.closed, std::vector<int>{6});
    EXPECT_EQ(rig.processor.blocks.back().id, 6);
    EXPECT_FALSE(again.SawEof());
    EXPECT_EQ(rig.server.ActiveCount(), 99);
}

// The old connection's rest is read in slices for the newcomer: a busy
// gateway's block that comes meanwhile is handed over long before that rest
// has all been read, not after it.
TEST(GatewayServer, AClosedConnectionReadForANewcomerLeavesTurnsToTheOthers) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << kWineTellsCloseLate;
    }
    Rig rig;
    const int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    ASSERT_EQ(99, rig.FillSlots(clients, 99));
    const std::string rest(256 * 400, 'x');
    std::size_t oldRead = 0;
    std::size_t oldReadWhenBusyCame = 0;
    rig.processor.onFrame = [&](int id, const std::string& bytes) {
        if (id == 6 && rig.processor.closed.empty()) {
            oldRead += bytes.size();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (oldRead == 256 * 20) {
                ASSERT_TRUE(clients[9]->Send("busy frame"));  // id 10
            }
        } else if (bytes == "busy frame") {
            oldReadWhenBusyCame = oldRead;
        }
    };
    ASSERT_TRUE(clients[5]->Send(rest));  // id 6
    clients[5].reset();
    LoopbackClient again(port);
    ASSERT_TRUE(again.Connected());
    ASSERT_TRUE(again.Send("first frame"));
    ASSERT_TRUE(rig.RunUntil(
        [&] {
            return !rig.processor.closed.empty() &&
                   rig.processor.blocks.back().bytes == "first frame";
        },
        10000));
    EXPECT_EQ(oldRead, rest.size());
    ASSERT_GT(oldReadWhenBusyCame, 0u) << "the busy block was not handed over";
    EXPECT_LT(oldReadWhenBusyCame, rest.size() / 2) << "it waited for the old connection's rest";
}

// A reconnecting gateway waits for its reply: its first block goes ahead of
// the blocks queued on busy connections, not behind a round of them. With
// every slot in use its own old connection is read to its close first, and
// the request is not left to the listener's turn in the next round.
TEST(GatewayServer, ANewcomersFirstBlockGoesAheadOfBusyConnections) {
    struct Case {
        const char* name;
        int connections;
        bool reconnects;  // the newcomer takes the place of connection 6
    };
    bool leftOut = false;
    for (const Case& c : {Case{"a free slot", 30, false}, Case{"every slot in use", 99, true}}) {
        SCOPED_TRACE(c.name);
        if (c.reconnects && RunningUnderWine()) {
            leftOut = true;
            continue;
        }
        Rig rig;
        const int port = rig.server.ListeningPort();
        std::vector<std::unique_ptr<LoopbackClient>> busy;
        ASSERT_EQ(c.connections, rig.FillSlots(busy, c.connections));
        const std::string lots(256 * 40, 'x');
        for (auto& b : busy) {
            ASSERT_TRUE(b->Send(lots));
        }
        for (int round = 0; round < 3; ++round) {
            rig.loop.RunOnce(100);
        }
        const std::size_t before = rig.processor.blocks.size();
        ASSERT_GT(before, static_cast<std::size_t>(c.connections));
        // The newcomer comes while a round over the busy ones has begun; each
        // block takes a while to handle, as frames with their file work do.
        std::unique_ptr<LoopbackClient> newcomer;
        rig.processor.onFrame = [&](int, const std::string&) {
            if (!newcomer) {
                if (c.reconnects) {
                    ASSERT_TRUE(busy[5]->Send("last frame"));
                    busy[5].reset();
                }
                newcomer = std::make_unique<LoopbackClient>(port);
                ASSERT_TRUE(newcomer->Send("first frame"));
            }
            std::this_thread::sleep_for(microseconds(300));
        };
        rig.loop.RunOnce(100);
        ASSERT_TRUE(newcomer);
        const int newId = c.reconnects ? 6 : c.connections + 1;
        const auto first = [&] {
            return std::find_if(rig.processor.blocks.begin() + static_cast<long>(before),
                                rig.processor.blocks.end(), [&](const Block& b) {
                                    return b.id == newId && b.bytes == "first frame";
                                });
        };
        ASSERT_TRUE(rig.RunUntil([&] { return first() != rig.processor.blocks.end(); }));
        std::string oldBytes;  // what connection 6 handed over before the newcomer's block
        long busyAhead = 0;
        for (auto b = rig.processor.blocks.begin(); b != first(); ++b) {
            if (b->id == newId) {
                oldBytes += b->bytes;
            } else if (b >= rig.processor.blocks.begin() + static_cast<long>(before)) {
                ++busyAhead;
            }
        }
        EXPECT_LT(busyAhead, 5) << "busy blocks handed over first";
        if (c.reconnects) {
            // Nothing of the old connection is lost on the way.
            EXPECT_EQ(oldBytes, lots + "last frame");
            EXPECT_EQ(rig.processor.closed, std::vector<int>{6});
        }
    }
    if (leftOut) {
        GTEST_SKIP() << "every slot in use: " << kWineTellsCloseLate;
    }
}

// Six gateways on one schedule drop their connections together and come back
// at once, on a full table. Each request is taken as soon as one old
// connection has been read to its close, not after all of them, and the
// group is taken in one look, not one request a look with busy blocks
// handled between.
TEST(GatewayServer, ReconnectingTogetherOnAFullTableEachWaitsOnlyForOneOldConnection) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << kWineTellsCloseLate;
    }
    constexpr int kGroup = 6;  // connections 1 to 6
    Rig rig;
    const int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> busy;
    ASSERT_EQ(99, rig.FillSlots(busy, 99));
    const std::string lots(256 * 40, 'x');
    for (auto& b : busy) {
        ASSERT_TRUE(b->Send(lots));
    }
    for (int round = 0; round < 3; ++round) {
        rig.loop.RunOnce(100);
    }
    const auto before = static_cast<long>(rig.processor.blocks.size());
    std::vector<std::unique_ptr<LoopbackClient>> newcomers;
    long goneAt = 0;  // the block in whose handling they went
    // They go while a round over the busy ones is under way, away from the
    // group's own turns in it.
    rig.processor.onFrame = [&](int id, const std::string&) {
        if (newcomers.empty() && id == 50) {
            goneAt = static_cast<long>(rig.processor.blocks.size());
            for (int k = 0; k < kGroup; ++k) {
                ASSERT_TRUE(busy[k]->Send("last frame"));
                busy[k].reset();
            }
            for (int k = 0; k < kGroup; ++k) {
                newcomers.push_back(std::make_unique<LoopbackClient>(port));
                ASSERT_TRUE(newcomers.back()->Send("first frame"));
            }
        }
        std::this_thread::sleep_for(microseconds(300));
    };
    const auto& blocks = rig.processor.blocks;
    const auto firstFrames = [&] {
        return std::count_if(blocks.begin() + before, blocks.end(),
                             [](const Block& b) { return b.bytes == "first frame"; });
    };
    ASSERT_TRUE(rig.RunUntil([&] { return firstFrames() == kGroup; }, 10000));
    // Walk the blocks in the order they were handed over: a slot of the group
    // holds its old connection until that one's last frame, then a newcomer.
    std::string oldBytes[kGroup + 1];
    bool oldDone[kGroup + 1] = {};
    int drainedAtFirstReply = -1;
    long busyAheadOfLastReply = 0;
    long replies = 0;
    for (auto b = blocks.begin(); b != blocks.end() && replies < kGroup; ++b) {
        const bool inGroup = b->id >= 1 && b->id <= kGroup;
        if (b < blocks.begin() + before) {
            if (inGroup) {
                oldBytes[b->id] += b->bytes;
            }
        } else if (b->bytes == "first frame") {
            ASSERT_TRUE(inGroup) << "a newcomer outside the freed slots: " << b->id;
            if (replies++ == 0) {
                drainedAtFirstReply =
                    static_cast<int>(std::count(oldDone + 1, oldDone + kGroup + 1, true));
            }
        } else if (inGroup && !oldDone[b->id]) {
            oldBytes[b->id] += b->bytes;
            oldDone[b->id] = b->bytes.ends_with("last frame");
        } else if (!inGroup && b - blocks.begin() >= goneAt) {
            ++busyAheadOfLastReply;
        }
    }
    EXPECT_EQ(drainedAtFirstReply, 1)
        << "old connections read to their close before the first reply";
    EXPECT_LT(busyAheadOfLastReply, 3) << "busy blocks handed over between the group's requests";
    for (int id = 1; id <= kGroup; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(oldBytes[id], lots + "last frame");  // nothing of it is lost
    }
    EXPECT_EQ(rig.server.ActiveCount(), 99);
}

// Two gateways have closed on a full table, one with many blocks still to be
// read, one with a last frame only; a request comes. The short one is read to
// its close and its slot taken: the newcomer does not wait for the long one.
TEST(GatewayServer, AReconnectOnAFullTableWaitsForTheClosedConnectionWithTheFewestBytesLeft) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << kWineTellsCloseLate;
    }
    Rig rig;
    const int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    ASSERT_EQ(99, rig.FillSlots(clients, 99));
    ASSERT_TRUE(clients[0]->Send(std::string(256 * 40, 'x') + "last frame"));  // id 1
    ASSERT_TRUE(clients[1]->Send("last frame"));                               // id 2
    clients[0].reset();
    clients[1].reset();
    LoopbackClient again(port);
    ASSERT_TRUE(again.Connected());
    ASSERT_TRUE(again.Send("first frame"));
    const auto& blocks = rig.processor.blocks;
    const auto first = [&] {
        return std::find_if(blocks.begin(), blocks.end(),
                            [](const Block& b) { return b.bytes == "first frame"; });
    };
    ASSERT_TRUE(rig.RunUntil([&] { return first() != blocks.end(); }));
    EXPECT_EQ(first()->id, 2) << "not in the slot of the short one";
    EXPECT_TRUE(std::none_of(blocks.begin(), first(), [](const Block& b) {
        return b.id == 1 && b.bytes.ends_with("last frame");
    })) << "the long one was read to its close first";
    ASSERT_TRUE(rig.RunUntil([&] { return rig.processor.closed.size() == 2; }));
    EXPECT_EQ(rig.server.ActiveCount(), 98);
}

TEST(GatewayServer, OverflowBoxesDoNotPileUpWhileOneIsOpen) {
    Rig rig;
    int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    bool refilled = false;
    int depth = 0;
    int deepest = 0;
    rig.window.onMessage = [&] {
        deepest = std::max(deepest, ++depth);
        if (!refilled) {
            refilled = true;
            // Inside the box's nested loop a gateway leaves and another fills its slot.
            clients[5].reset();
            ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 98; }));
            clients[5] = std::make_unique<LoopbackClient>(port);
            ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 99; }));
        }
        --depth;
    };
    ASSERT_EQ(99, rig.FillSlots(clients, 99));
    EXPECT_TRUE(refilled);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(rig.window.messages.size(), 1u);

    // Once that box is closed, filling the table again shows it again.
    clients[7].reset();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 98; }));
    clients[7] = std::make_unique<LoopbackClient>(port);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 99; }));
    EXPECT_EQ(rig.window.messages.size(), 2u);
}

// A socket filter fakes the vanished peer: Linux only.
#ifndef _WIN32
// A gateway that loses power sends nothing more, not even a close. Its socket
// here drops every packet (a socket filter), so the server's keepalive probes
// go unanswered, as they would for a vanished peer.
TEST(GatewayServer, VanishedGatewayIsNoticedByKeepalive) {
    Rig rig;
    rig.server.SetKeepAliveTimings({1, 1, 2});
    rig.RegisterOnFirstFrame();
    LoopbackClient c(rig.server.ListeningPort());
    c.Send("#GW000009 hello");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.window.labels[0] == "GW000009"; }));

    sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog prog{1, dropAll};
    ASSERT_EQ(::setsockopt(c.Fd(), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog), 0);

    auto start = Clock::now();
    EXPECT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }, 10000));
    EXPECT_LT(Clock::now() - start, milliseconds(8000));
    EXPECT_EQ(rig.window.labels[0], "");
    EXPECT_EQ(rig.server.LinkState(), 0);
    EXPECT_EQ(rig.server.LinkEvent(), 2);
    EXPECT_EQ(rig.processor.closed, std::vector<int>{1});
}
#endif

TEST(GatewayServer, EndClosesListenerAndConnections) {
    int port = 0;
    auto c = std::unique_ptr<LoopbackClient>();
    {
        Rig rig;
        port = rig.server.ListeningPort();
        c = std::make_unique<LoopbackClient>(port);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    }
    EXPECT_TRUE(c->SawEof());
    LoopbackClient late(port);
    EXPECT_FALSE(late.Connected());
}

TEST(GatewayServer, MessageDispatch) {
    Rig rig;
    EXPECT_EQ(rig.server.SendMessage(kMsgIgnored, 0, nullptr), 0);
    // Messages for connections that are not open change nothing.
    EXPECT_EQ(rig.server.SendMessage(kMsgClose, 5, nullptr), 0);
    EXPECT_EQ(rig.server.SendMessage(kMsgReceive, 5, nullptr), 0);
    EXPECT_EQ(rig.server.SendMessage(kMsgClose, static_cast<std::uintptr_t>(-1), nullptr), 0);
    EXPECT_EQ(rig.server.ActiveCount(), 0);
    EXPECT_EQ(rig.server.LinkEvent(), 0);
    EXPECT_TRUE(rig.processor.blocks.empty());
    // Connect: link up without a slot or a count.
    EXPECT_EQ(rig.server.SendMessage(kMsgConnect, 0, nullptr), 0);
    EXPECT_EQ(rig.server.LinkState(), 1);
    EXPECT_EQ(rig.server.LinkEvent(), 1);
    EXPECT_EQ(rig.server.ActiveCount(), 0);
    EXPECT_EQ(rig.window.pictures, std::vector<int>{1});
}

}  // namespace
}  // namespace stowline::testing
