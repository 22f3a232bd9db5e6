// The server's counters, kept from what the real protocol and recorder make
// of each frame, through loopback connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "end_to_end_support.h"
#include "platform/clock.h"
#include "tests/common/frames.h"

namespace stowline::testing {
namespace {

std::string DataFrame(const std::string& id, bool badChecksum = false) {
    FrameFields f;
    f.badChecksum = badChecksum;
    return MakeFrame(id, 0x31, "1700000000\t7\t#1A#23.5,45.2\t", f);
}

int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

struct ClockAt {
    explicit ClockAt(std::int64_t* now) {
        platform::SetClockForTesting([now] { return *now; });
    }
    ~ClockAt() { platform::SetClockForTesting({}); }
};

TEST(ServerCounters, EachEventGivesItsCountsPerConnectionAndInTotal) {
    const std::int64_t start = 1800000000;
    std::int64_t now = start;
    ClockAt clock(&now);
    RealRig rig;
    LoopbackClient gw(rig.server.ListeningPort());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 1; }));
    const ConnectionStats* s = rig.server.Stats(1);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("127.0.0.1", s->peerAddress);
    EXPECT_EQ(LocalPort(gw.Fd()), s->peerPort);
    EXPECT_EQ(now, s->connectedSince);
    EXPECT_EQ(TimeSync::kNotYet, s->timeSync);

    const std::string korvane = rig.backup.dir + "/Korvane";
    struct Step {
        const char* event;
        std::function<void()> act;
        std::uint64_t frames, bad, readings, fileErrors;
        std::int64_t lastValid;  // seconds after the start
    };
    const Step steps[] = {
        {"valid frame of two readings", [&] { gw.Send(DataFrame("RTU00001")); }, 1, 0, 2, 0, 0},
        // A bad frame behind a good one is counted once the next bytes show
        // that no frame begins inside it.
        {"wrong checksum a second later, then a valid frame the recorder cannot write",
         [&] {
             ++now;
             gw.Send(DataFrame("RTU00001", true));
             ++now;
             std::filesystem::rename(korvane, korvane + ".away");
             std::ofstream(korvane) << "a file where the folder must be";
             gw.Send(DataFrame("RTU00001"));
         },
         3, 1, 2, 1, 2},
        {"valid frame once the folder can be made again",
         [&] {
             std::filesystem::remove(korvane);
             std::filesystem::rename(korvane + ".away", korvane);
             gw.Send(DataFrame("RTU00001"));
         },
         4, 1, 4, 1, 2},
    };
    for (const Step& step : steps) {
        step.act();
        ASSERT_TRUE(rig.RunUntil([&] { return s->frames == step.frames; })) << step.event;
        EXPECT_EQ(step.bad, s->badFrames) << step.event;
        EXPECT_EQ(step.readings, s->readings) << step.event;
        EXPECT_EQ(step.fileErrors, s->fileErrors) << step.event;
        EXPECT_EQ(start + step.lastValid, s->lastValidFrame) << step.event;
        const ServerTotals& t = rig.server.Totals();
        EXPECT_EQ(step.frames, t.frames) << step.event;
        EXPECT_EQ(step.bad, t.badFrames) << step.event;
        EXPECT_EQ(step.readings, t.readings) << step.event;
        EXPECT_EQ(step.fileErrors, t.fileErrors) << step.event;
    }
    EXPECT_EQ(TimeSync::kSent, s->timeSync);
    EXPECT_EQ(1u, rig.backup.errors.size());
    EXPECT_EQ(4u, rig.server.ReadingsToday());
    // Four frames in the last ten whole seconds once the current one is over.
    ++now;
    EXPECT_DOUBLE_EQ(0.4, rig.server.FramesPerSecond());
    now += 10;
    EXPECT_DOUBLE_EQ(0.0, rig.server.FramesPerSecond());

    // A second gateway while all six labels show others gets no reply, and
    // says why.
    for (int i = 0; i < 6; ++i) {
        rig.window.labels[i] = "OTHER00" + std::to_string(i);
    }
    LoopbackClient second(rig.server.ListeningPort());
    ASSERT_TRUE(second.Send(DataFrame("RTU00002")));
    ASSERT_TRUE(rig.RunUntil(
        [&] { return rig.server.Stats(2) != nullptr && rig.server.Stats(2)->frames == 1; }));
    EXPECT_EQ(TimeSync::kNoFreeLabel, rig.server.Stats(2)->timeSync);
    EXPECT_STREQ("no free label", TimeSyncText(rig.server.Stats(2)->timeSync));

    // Closed: the connection's record goes, the totals stay.
    gw.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.Stats(1) == nullptr; }));
    EXPECT_EQ(5u, rig.server.Totals().frames);
    EXPECT_EQ(6u, rig.server.Totals().readings);
    EXPECT_EQ(2u, rig.server.Totals().connectionsAccepted);
}

TEST(ServerCounters, ReadingsTodayStartAgainAtLocalMidnight) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::int64_t now = 1800057599;  // 23:59:59 UTC
    ClockAt clock(&now);
    RealRig rig;
    LoopbackClient gw(rig.server.ListeningPort());
    gw.Send(DataFrame("RTU00001"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.Totals().frames == 1; }));
    EXPECT_EQ(2u, rig.server.ReadingsToday());
    ++now;  // midnight
    EXPECT_EQ(0u, rig.server.ReadingsToday());
    gw.Send(DataFrame("RTU00001"));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.Totals().frames == 2; }));
    EXPECT_EQ(2u, rig.server.ReadingsToday());
    EXPECT_EQ(4u, rig.server.Totals().readings);
}

}  // namespace
}  // namespace stowline::testing
