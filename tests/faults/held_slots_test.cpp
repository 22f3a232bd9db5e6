// A table of connections held open against the real program: gateways that
// report once and stay, a slow first frame among scanners, reconnects whose
// old close comes late; and the stderr lines of floods (churn, a full disk)
// summed rather than repeated.
#include <gtest/gtest.h>

#include <atomic>

#include "net/gateway_server.h"
#include "platform/process.h"
#include "platform/stderr_line.h"
#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kRefusedSlotsInUse =
    "stowline_connections_refused_total{reason=\"slots in use\"}";

// The program with StaleMinutes and a metrics port of the test's own.
struct HeldSlotsSetup : ProgramSetup {
    explicit HeldSlotsSetup(const std::string& staleMinutes = {}, const std::string& more = {}) {
        while (metricsPort == port) {  // two free ports, not one twice
            metricsPort = FreePort();
        }
        std::string extra = "MetricsPort=" + std::to_string(metricsPort) + "\r\n" + more;
        if (!staleMinutes.empty()) {
            extra += "StaleMinutes=" + staleMinutes + "\r\n";
        }
        program.WriteSetup(port, backup, extra);
        program.args = {"--headless"};
    }
    long long Metric(const std::string& name) const {
        return MetricValue(ScrapeMetrics(metricsPort), name);
    }
    // The first scrape after the start: the metrics port may open a moment
    // after the gateways' port (Start waits for that one only).
    bool MetricReaches(const std::string& name, long long value) const {
        return WaitFor([&] { return Metric(name) == value; }, 20000);
    }
    int metricsPort = FreePort();
};

std::string HolderId(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "HOLD%04d", i);
    return id;
}

// `n` connections, each of which sends one valid frame of its own gateway and
// stays open; waits until all are recorded.
std::vector<std::unique_ptr<LoopbackClient>> HoldSlots(HeldSlotsSetup& s, int n) {
    std::vector<std::unique_ptr<LoopbackClient>> held;
    for (int i = 0; i < n; ++i) {
        held.push_back(std::make_unique<LoopbackClient>(s.port));
        EXPECT_TRUE(held.back()->Send(Bytes(NumberedFrame(HolderId(i), 1)))) << i;
    }
    EXPECT_TRUE(WaitFor([&] { return ScanDayFiles(s.backup).LineCount() == 2u * n; }, 20000));
    return held;
}

// True when the program closes the connection (refused) within timeoutMs.
bool Refused(LoopbackClient& c, int timeoutMs = 5000) {
    return WaitFor([&] { return c.SawEof(); }, timeoutMs);
}

bool Recorded(const std::string& backup, const DataFrame& frame) {
    return WaitFor(
        [&] {
            const std::multiset<std::string> all = ScanDayFiles(backup).AllLines();
            const std::vector<std::string> want = frame.Lines();
            return std::all_of(want.begin(), want.end(),
                               [&](const std::string& l) { return all.count(l) != 0; });
        },
        5000);
}

// The lines of a kind, each with the events it stands for.
std::vector<std::pair<std::string, long>> LinesWith(const Program& program,
                                                    const std::string& part) {
    std::vector<std::pair<std::string, long>> out;
    for (auto& line : program.CountedLines("stowline: ")) {
        if (line.first.find(part) != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

long Sum(const std::vector<std::pair<std::string, long>>& lines) {
    long n = 0;
    for (const auto& l : lines) {
        n += l.second;
    }
    return n;
}

// 99 gateways that report once and stay open (keepalive keeps them alive)
// hold every slot: newcomers are refused until the one silent the longest
// has been silent for longer than StaleMinutes (1 here); then it makes room
// and the newcomer's frame is recorded. The first of them keeps reporting
// every third of a minute and so is never the one closed. The program's
// minute lasts 10 s here.
TEST(HeldSlots, GatewaysThatReportOnceAndStayOpenMakeRoomOnceSilentLongerThanStaleMinutes) {
    constexpr std::chrono::milliseconds kMinute(10000);
    HeldSlotsSetup setup("1");
    setup.program.SetEnv(kMinuteMsVariable, std::to_string(kMinute.count()));
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    const auto since = Clock::now();
    auto held = HoldSlots(setup, 99);
    ASSERT_TRUE(setup.MetricReaches("stowline_connections", 99))
        << setup.Metric("stowline_connections");

    LoopbackClient early(setup.port);
    ASSERT_TRUE(Refused(early)) << "room made before anyone was silent a minute";
    // A quarter of a minute past it: HOLD0001's frame came after `since`.
    int seq = 1;
    while (Clock::now() - since < kMinute + kMinute / 4) {
        std::this_thread::sleep_for(kMinute / 12);
        if ((Clock::now() - since) / (kMinute / 3) >= seq) {
            ASSERT_TRUE(held[0]->Send(Bytes(NumberedFrame(HolderId(0), ++seq))));
        }
    }
    const DataFrame late = NumberedFrame("LATE0001", 1);
    LoopbackClient newcomer(setup.port);
    ASSERT_TRUE(newcomer.Send(Bytes(late)));
    EXPECT_TRUE(Recorded(setup.backup, late)) << setup.program.Output();
    EXPECT_FALSE(newcomer.SawEof());
    EXPECT_TRUE(Refused(*held[1], 2000)) << "the one silent the longest";
    for (std::size_t i = 2; i < held.size(); ++i) {
        EXPECT_FALSE(held[i]->SawEof()) << i;
    }
    EXPECT_FALSE(held[0]->SawEof()) << "a gateway reporting within StaleMinutes was closed";
    EXPECT_EQ(1, setup.Metric(kRefusedSlotsInUse));
    const auto room = LinesWith(setup.program, " closed to make room: ");
    ASSERT_EQ(1u, room.size()) << setup.program.Output();
    EXPECT_NE(std::string::npos, room[0].first.find("gateway HOLD0001 silent for "))
        << room[0].first;
    EXPECT_NE(std::string::npos, room[0].first.find(" s, longer than 1 minutes")) << room[0].first;
    EXPECT_EQ("", setup.program.SanitizerReport());
}

// With the table full, a gateway whose first frame comes 10 s after it
// connected keeps its slot while scanners keep connecting: they are refused,
// counted in the metrics and said at most once a second with their number.
// MaxConnections=1000: a thousand gateways connect, each sends a frame and
// stays open; all are recorded, and the 1,001st is handled by the overflow
// rule (refused at once, as none of the thousand may be closed yet).
TEST(HeldSlots, AThousandConnectionsWithMaxConnectionsAThousandAreAllRecordedTheNextRefused) {
    platform::RaiseOpenFileLimit();  // a thousand sockets here, as many in the program
    HeldSlotsSetup setup({}, "MaxConnections=1000\r\n");
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    auto held = HoldSlots(setup, 1000);
    ASSERT_TRUE(setup.MetricReaches("stowline_connections", 1000))
        << setup.Metric("stowline_connections");
    LoopbackClient next(setup.port);
    ASSERT_TRUE(next.Send(Bytes(NumberedFrame("NEXT0001", 1))));
    EXPECT_TRUE(Refused(next)) << setup.program.Output();
    EXPECT_EQ(1, setup.Metric(kRefusedSlotsInUse));
    EXPECT_EQ(1000, setup.Metric("stowline_connections"));
    for (std::size_t i = 0; i < held.size(); i += 97) {
        EXPECT_FALSE(held[i]->SawEof()) << i;
    }
    EXPECT_NE(setup.program.Output().find("all 1000 connection slots in use"), std::string::npos)
        << setup.program.Output();
}

TEST(HeldSlots, SlowFirstFrameIsKeptWhileScannersAreRefusedCountedAndSummed) {
    HeldSlotsSetup setup;
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    auto held = HoldSlots(setup, 98);
    LoopbackClient slow(setup.port);
    ASSERT_TRUE(setup.MetricReaches("stowline_connections", 99))
        << setup.Metric("stowline_connections");
    const auto start = Clock::now();
    int scanners = 0;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        LoopbackClient scanner(setup.port);
        ++scanners;
        ASSERT_TRUE(Refused(scanner)) << "scanner " << scanners << " was kept";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    const DataFrame first = NumberedFrame("SLOW0001", 1);
    ASSERT_TRUE(slow.Send(Bytes(first)));
    EXPECT_TRUE(Recorded(setup.backup, first)) << setup.program.Output();
    EXPECT_FALSE(slow.SawEof());
    EXPECT_EQ(scanners, setup.Metric(kRefusedSlotsInUse));

    // The last count is told a line interval or so later.
    const auto refusedLines = [&] {
        return LinesWith(setup.program, " refused: all 99 connection slots in use");
    };
    EXPECT_TRUE(WaitFor([&] { return Sum(refusedLines()) == scanners; },
                        platform::kEventLineIntervalMs + 4000))
        << setup.program.Output();
    const auto refused = refusedLines();
    EXPECT_LE(refused.size(), static_cast<std::size_t>(took.count() + 2)) << setup.program.Output();
    EXPECT_GE(refused.size(), 5u) << "said once a second, not once";
    EXPECT_TRUE(LinesWith(setup.program, " closed to make room").empty()) << setup.program.Output();
}

// Every slot held, a gateway reconnects: the new connection comes before the
// old one's close, which is held back a little (its close is on its way).
// The newcomer is still taken, also after a request has been refused.
TEST(HeldSlots, ReconnectWhoseOldCloseComesLateIsAcceptedAlsoAfterARefusal) {
    HeldSlotsSetup setup;
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    auto held = HoldSlots(setup, 99);
    const auto reconnect = [&](std::size_t i) {
        const DataFrame again = NumberedFrame(HolderId(static_cast<int>(i)), 2);
        auto fresh = std::make_unique<LoopbackClient>(setup.port);
        EXPECT_TRUE(fresh->Send(Bytes(again)));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        held[i].reset();
        EXPECT_TRUE(Recorded(setup.backup, again)) << i << setup.program.Output();
        EXPECT_FALSE(fresh->SawEof()) << i;
        held[i] = std::move(fresh);
    };
    reconnect(5);
    LoopbackClient stranger(setup.port);
    EXPECT_TRUE(Refused(stranger));
    reconnect(6);
    EXPECT_EQ(1, setup.Metric(kRefusedSlotsInUse));
    EXPECT_EQ(99, setup.Metric("stowline_connections"));
    EXPECT_EQ("", setup.program.SanitizerReport());
}

// Thousands of connections that come and go without a byte: their closes are
// summed into at most about a line a second, and the counts add up to the
// connections the program accepted.
TEST(BoundedLogs, ChurnOfEmptyConnectionsIsSummedNotRepeated) {
    HeldSlotsSetup setup;
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    const auto start = Clock::now();
    int up = 0;
    while (Clock::now() - start < std::chrono::seconds(3)) {
        up += ConnectionBurst(setup.port, 50, 300);
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    ASSERT_GT(up, 500);
    long long accepted = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            accepted = setup.Metric("stowline_connections_accepted_total");
            return setup.Metric("stowline_connections") == 0 &&
                   accepted + setup.Metric(kRefusedSlotsInUse) >= up;
        },
        20000));
    EXPECT_TRUE(
        WaitFor([&] { return Sum(LinesWith(setup.program, " closed after 0 frames")) == accepted; },
                platform::kEventLineIntervalMs + 4000));
    const auto closes = LinesWith(setup.program, " closed after 0 frames");
    EXPECT_EQ(accepted, Sum(closes));
    EXPECT_LE(closes.size(), static_cast<std::size_t>(took.count() + 3)) << closes.size();
    const std::string out = setup.program.Output();
    EXPECT_LT(std::count(out.begin(), out.end(), '\n'), took.count() + 10) << out;
}

// A 256 kB tmpfs at <tmp>/disk; empty text, or why it cannot be.
std::string MountSmallDisk(HeldSlotsSetup& setup) {
    if (!IsRoot()) {
        return "mounting a size-limited tmpfs needs root (CI runs the tests as root)";
    }
    const std::string mountErr = setup.tmp.Mount("disk", "size=256k,mode=0755");
    return mountErr.empty() ? std::string() : "cannot mount a tmpfs here: " + mountErr;
}

// A full disk fails every frame: the file errors of the day file are said at
// most about once a second, each line with its count, and the counts add up
// to the frames lost. A very long backup folder gives lines of a bounded
// length that keep the file's name and the reason.
TEST(BoundedLogs, FullDiskErrorsOfOneFileAreSummedAndLinesStayShort) {
    HeldSlotsSetup setup;
    if (const std::string why = MountSmallDisk(setup); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // Deep enough that the path of the day file passes the line bound.
    // Short enough for the system (PATH_MAX 4096), long enough for a line
    // longer than the bound.
    std::string backup = setup.tmp.Path() + "/disk/";
    while (backup.size() < 3800) {
        backup += std::string(200, 'd') + "/";
    }
    backup += std::string(4040 - backup.size() - 1, 'e') + "/";
    fs::create_directories(backup);
    setup.program.WriteSetup(setup.port, backup,
                             "MetricsPort=" + std::to_string(setup.metricsPort) + "\r\n");
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    FillDisk(setup.tmp.Path() + "/disk");
    LoopbackClient g(setup.port);
    const auto start = Clock::now();
    int sent = 0;
    while (Clock::now() - start < std::chrono::seconds(3)) {
        ASSERT_TRUE(g.Send(Bytes(NumberedFrame("FULL0001", ++sent))));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WaitFor([&] { return setup.Metric("stowline_frames_total") == sent; }, 20000));
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    EXPECT_TRUE(
        WaitFor([&] { return setup.program.FileErrors().size() == static_cast<std::size_t>(sent); },
                platform::kEventLineIntervalMs + 4000));
    EXPECT_EQ(sent, setup.Metric("stowline_file_errors_total"));
    EXPECT_EQ(static_cast<std::size_t>(sent), setup.program.FileErrors().size());
    const auto lines = LinesWith(setup.program, "FULL0001.csv: ");
    EXPECT_LE(lines.size(), static_cast<std::size_t>(took.count() + 3)) << lines.size();
    std::istringstream out(setup.program.Output());
    for (std::string line; std::getline(out, line);) {
        EXPECT_LE(line.size() + 1, platform::kMaxStderrLine);
        if (line.find("file error: ") != std::string::npos) {
            EXPECT_NE(std::string::npos, line.find("bytes left out)")) << line;
            EXPECT_NE(std::string::npos, line.find("_FULL0001.csv: ")) << line;
        }
    }
}

}  // namespace
}  // namespace stowline::faults

namespace stowline::faults {
namespace {

// The number of lines the program has written so far.
std::size_t OutputLines(const Program& program) {
    const std::string out = program.Output();
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

// Gateways that connect, send one frame and close (reading what comes until
// the program closes too), from four threads as fast as the program takes
// them, each under an ID of its own: the connected and closed lines are
// summed to a few a second, and their counts add up to the connections.
// The churn lasts until enough gateways are served (at least 3 s), not a
// fixed time: a loaded machine serves fewer a second.
TEST(BoundedLogs, ChurnOfGatewaysWithFramesSaysAFewLinesASecondWithTheCountsRight) {
    constexpr int kChurn = 1000;
    HeldSlotsSetup setup;
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    const std::size_t linesAtStart = OutputLines(setup.program);
    std::atomic<int> served{0};
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while ((served < kChurn || Clock::now() - start < std::chrono::seconds(3)) &&
                   Clock::now() - start < std::chrono::seconds(60)) {
                LoopbackClient g(setup.port);
                char id[16];
                std::snprintf(id, sizeof id, "CH%06d", next++ % 1000000);
                if (g.Send(Bytes(NumberedFrame(id, 1)))) {
                    g.ShutdownWrite();
                    g.Read(1 << 16, 5000);
                    ++served;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    ASSERT_GE(served.load(), kChurn) << setup.program.Output().substr(0, 3000);
    // Each gateway read until the program closed its end: every close is handled.
    const long accepted = served.load();
    EXPECT_TRUE(WaitFor(
        [&] {
            return Sum(LinesWith(setup.program, " closed after 1 frame")) == accepted &&
                   Sum(LinesWith(setup.program, " connected from 127.0.0.1:")) == accepted;
        },
        platform::kEventLineIntervalMs + 4000))
        << Sum(LinesWith(setup.program, " connected from ")) << " / "
        << Sum(LinesWith(setup.program, " closed after ")) << " of " << accepted;
    // Two kinds, each its few lines a second and a summed one.
    const std::size_t perSecond = 2 * CGatewayServer::kConnectionLinesPerInterval;
    EXPECT_LE(OutputLines(setup.program) - linesAtStart,
              perSecond * static_cast<std::size_t>(took.count() + 3))
        << served.load() << " gateways in " << took.count() << " s\n"
        << setup.program.Output().substr(0, 4000);
    EXPECT_EQ("", setup.program.SanitizerReport());
}

// A full disk while every frame names a new gateway (a new day file each):
// the file errors are summed across the files, each line naming the first
// file and the number of others, and the counts add up to the frames lost.
TEST(BoundedLogs, FullDiskWithNewIdsIsSummedAcrossFiles) {
    HeldSlotsSetup setup;
    if (const std::string why = MountSmallDisk(setup); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string backup = setup.tmp.Path() + "/disk/";
    setup.program.WriteSetup(setup.port, backup,
                             "MetricsPort=" + std::to_string(setup.metricsPort) + "\r\n");
    ASSERT_TRUE(setup.program.Start(setup.port)) << setup.program.Output();
    const std::size_t linesAtStart = OutputLines(setup.program);
    FillDisk(setup.tmp.Path() + "/disk");
    LoopbackClient g(setup.port);
    const auto start = Clock::now();
    int sent = 0;
    while (Clock::now() - start < std::chrono::seconds(3)) {
        char id[16];
        std::snprintf(id, sizeof id, "NEW%05d", ++sent);
        ASSERT_TRUE(g.Send(Bytes(NumberedFrame(id, sent))));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    // Every frame fails, and every failure is in the count of a line.
    EXPECT_TRUE(
        WaitFor([&] { return setup.program.FileErrors().size() == static_cast<std::size_t>(sent); },
                platform::kEventLineIntervalMs + 10000))
        << setup.program.FileErrors().size() << " of " << sent;
    const auto lines = LinesWith(setup.program, "file error: ");
    EXPECT_LE(lines.size(), static_cast<std::size_t>(took.count() + 3));
    EXPECT_LE(OutputLines(setup.program) - linesAtStart, static_cast<std::size_t>(took.count() + 6))
        << setup.program.Output().substr(0, 4000);
    // A line that stands for many names its first file and how many others.
    bool summedAcross = false;
    for (const auto& [line, count] : lines) {
        summedAcross =
            summedAcross || (count > 1 && line.find(" other files too") != std::string::npos &&
                             line.find("_NEW") != std::string::npos);
    }
    EXPECT_TRUE(summedAcross) << setup.program.Output().substr(0, 4000);
    EXPECT_EQ("", setup.program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
