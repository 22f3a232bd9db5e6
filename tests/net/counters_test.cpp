// The server's counters, kept from what the real protocol and recorder make
// of each frame, through loopback connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "end_to_end_support.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/socket_calls.h"
#include "tests/common/frames.h"

namespace stowline::testing {
namespace {

std::string DataFrame(const std::string& id, bool badChecksum = false) {
    FrameFields f;
    f.badChecksum = badChecksum;
    return MakeFrame(id, 0x31, "1700000000\t7\t#1A#23.5,45.2\t", f);
}

int LocalPort(int fd) {
    std::string address;
    std::uint16_t port = 0;
    platform::sockets::LocalName(fd, address, port);
    return port;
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
    // The gateway stays as departed, with its last connection's figures and
    // when it closed; the one still open is not among them.
    const std::vector<DepartedGateway> departed = rig.server.DepartedGateways();
    ASSERT_EQ(1u, departed.size());
    EXPECT_EQ("RTU00001", departed[0].gatewayId);
    EXPECT_EQ(4u, departed[0].stats.frames);
    EXPECT_EQ(now, departed[0].lastSeen);
}

// The rate sums the ten whole seconds before the asked one, whatever the
// current second holds so far.
TEST(ServerCounters, FrameRateSumsTenFinishedSeconds) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> added;  // second, frames
        int asked;
        double perSecond;
    };
    std::vector<std::pair<int, int>> steady;
    for (int s = 0; s < 10; ++s) {
        steady.emplace_back(s, 390);
    }
    auto with = [&](std::vector<std::pair<int, int>> more) {
        auto all = steady;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"ten full seconds, the eleventh not started", steady, 10, 390.0},
        {"the current second half full", with({{10, 200}}), 10, 390.0},
        {"the current second fuller than the others", with({{10, 900}}), 10, 390.0},
        {"one second on: the first drops out", with({{10, 100}}), 11, (9 * 390 + 100) / 10.0},
        {"asked inside the last second summed", steady, 9, 9 * 390 / 10.0},
        {"a quiet gap", {{0, 50}, {5, 50}}, 10, 10.0},
        {"all older than ten seconds", {{0, 50}}, 11, 0.0},
        {"nothing for longer than the buckets", {{0, 50}, {30, 70}}, 31, 7.0},
        {"the clock went back", {{20, 50}}, 15, 0.0},
    };
    const std::int64_t base = 1800000000;
    for (const Case& c : cases) {
        FrameRate rate;
        for (auto [second, frames] : c.added) {
            rate.Add(base + second, static_cast<std::uint64_t>(frames));
        }
        EXPECT_DOUBLE_EQ(c.perSecond, rate.PerSecond(base + c.asked)) << c.what;
    }
}

TEST(ServerCounters, ReadingsTodayStartAgainAtLocalMidnight) {
    struct Utc {
        Utc() { platform::SetTimeZoneForTesting("UTC0"); }
        ~Utc() { platform::SetTimeZoneForTesting(""); }
    } utc;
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
