// A connection's first bytes over real TCP, each piece in its own receive:
// what a converter or modem sends at connect gives way to the gateway's first
// valid frame, and the time-sync reply never waits longer than the quiet time.
#include <gtest/gtest.h>

#include <chrono>

#include "end_to_end_support.h"
#include "net/metrics.h"
#include "platform/socket_calls.h"
#include "tests/common/frames.h"

namespace stowline::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string Valid(int value) {
    return InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#" + std::to_string(value) + "\t");
}
std::string Line(int value) {
    return "RTU00001_A_1,1700000000000," + std::to_string(value);
}

// Sends each piece alone and lets the server read it before the next.
void SendPieces(RealRig& rig, LoopbackClient& gateway, const std::vector<std::string>& pieces) {
    platform::sockets::SetNoDelay(gateway.Fd());
    for (const std::string& piece : pieces) {
        ASSERT_TRUE(gateway.Send(piece));
        rig.loop.RunFor(30);
    }
}

TEST(ConnectionStart, OpeningBytesGiveWayToTheFirstValidFrameAndTheReplyNeverWaits) {
    std::string missingChecksum = InboundFrame("RTU00009", 0x31, "1700000000\t7\t#1Z#9\t");
    missingChecksum.resize(missingChecksum.size() - 2);
    const std::string overstated =
        MakeFrame("RTU00009", 0x31, "1700000000\t7\t#1Z#9\t", {.len = "0200"});
    const struct {
        const char* name;
        std::string opening;
        std::string replyId;  // the ID the time-sync frame carries
        bool atQuietTime;     // the reply comes only once the quiet time has passed
    } cases[] = {
        {"a lone SOF", "\x0B", "RTU00001", false},
        {"a scrap of 5 bytes", "\x0BRTU0", "RTU00001", false},
        {"a scrap of 8 bytes", "\x0BRTU0000", "RTU00001", false},
        {"a scrap of 19 bytes", "\x0BRTU000011071230035", "RTU00001", false},
        {"a modem's CONNECT", "CONNECT 9600\r\n", "RTU00001", false},
        {"a NUL", std::string(1, '\0'), "RTU00001", false},
        {"a frame missing its checksum", missingChecksum, "RTU00001", false},
        // Its frame would need 220 bytes: the frames inside are taken once
        // the quiet time has passed.
        {"an overstated LEN", overstated, "RTU00001", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealRig rig;
        LoopbackClient gateway(rig.server.ListeningPort());
        const Clock::time_point first = Clock::now();
        SendPieces(rig, gateway, {c.opening, Valid(1), Valid(2), Valid(3), Valid(4)});
        std::string reply;
        ASSERT_TRUE(rig.RunUntil([&] { return (reply += gateway.Drain()).size() >= 29; }, 3000));
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
        EXPECT_EQ(29u, reply.size());
        EXPECT_EQ(c.replyId, reply.substr(1, 8));
        EXPECT_EQ(std::vector<std::string>{c.replyId}, rig.view.rtuItems);
        if (c.atQuietTime) {
            EXPECT_GE(waited, CGatewayServer::kQuietMs - 20);
        }
        EXPECT_LT(waited, CGatewayServer::kQuietMs + 1000);
        gateway.Close();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }));
        EXPECT_EQ((std::vector<std::string>{Line(1), Line(2), Line(3), Line(4)}),
                  rig.backup.Lines());
        EXPECT_EQ(c.opening.size(), rig.server.Totals().unframedBytes);
        EXPECT_EQ(0u, rig.server.Totals().badFrames);
    }
}

TEST(ConnectionStart, AGatewayThatWaitsForItsReplyGetsItAtTheQuietTime) {
    RealRig rig;
    LoopbackClient gateway(rig.server.ListeningPort());
    const Clock::time_point sent = Clock::now();
    // A modem's hang-up, whose first nine bytes (the SOF and an ID) have come.
    SendPieces(rig, gateway, {"+++ATH0\r\n"});
    rig.loop.RunFor(CGatewayServer::kQuietMs / 2);
    EXPECT_EQ("", gateway.Drain()) << "not before the quiet time";
    std::string got;
    ASSERT_TRUE(rig.RunUntil([&] { return (got += gateway.Drain()).size() >= 29; }, 2000));
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(CGatewayServer::kQuietMs - 20));
    // As one receive of them registers: the ID is what stands at bytes 1 to 8.
    EXPECT_EQ("++ATH0\r\n", got.substr(1, 8));
    EXPECT_EQ("++ATH0\r\n", rig.server.GatewayId(1));
    // The bytes stayed with the framer: a frame completing later is recorded.
    SendPieces(rig, gateway, {Valid(1)});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.backup.Lines().size() == 1; }));
    EXPECT_EQ(9u, rig.server.Totals().unframedBytes);
    EXPECT_NE(std::string::npos,
              MetricsText(rig.server).find("\nstowline_unframed_bytes_total 9\n"));
}

TEST(ConnectionStart, ABadFrameThenSilenceIsTracedAndCountedWithinTheQuietTime) {
    RealRig rig;
    LoopbackClient gateway(rig.server.ListeningPort());
    const std::string bad =
        MakeFrame("RTU00001", 0x31, "1700000000\t7\t#1A#5\t", {.len = "", .badChecksum = true});
    SendPieces(rig, gateway, {Valid(1)});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.Totals().frames == 1; }));
    const Clock::time_point sent = Clock::now();
    SendPieces(rig, gateway, {bad});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.Totals().badFrames == 1; }, 2000));
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(CGatewayServer::kQuietMs + 500));
    std::string badHex;
    for (const char ch : bad.substr(0, bad.size() - 1)) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(ch));
        badHex += digits;
    }
    EXPECT_NE(std::string::npos, rig.view.boxes[kRecvHexBox].find(badHex));
    // Whatever comes later, it is not traced or counted again.
    SendPieces(rig, gateway, {Valid(2)});
    gateway.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }));
    EXPECT_EQ(1u, rig.server.Totals().badFrames);
    EXPECT_EQ(3u, rig.server.Totals().frames);
    const std::string& hex = rig.view.boxes[kRecvHexBox];
    EXPECT_EQ(hex.find(badHex), hex.rfind(badHex));
}

}  // namespace
}  // namespace stowline::testing
