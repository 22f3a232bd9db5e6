// The receive path of the real program over loopback: gateways that hang up
// after a burst, alone and ten at once, in order or with a reset.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// Waits until the peer has taken every byte written on `fd` (its send queue
// is empty), so that what follows cannot overtake them.
bool SendQueueEmpties(int fd) {
    return WaitFor(
        [&] {
            int queued = 0;
            return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
        },
        20000);
}

void ResetOnClose(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

enum class Ending { kClose, kReset };

std::string GatewayName(std::size_t g) {
    const std::string number = std::to_string(g + 1);
    return "BRST" + std::string(4 - number.size(), '0') + number;
}

struct Gateway {
    LoopbackClient client;
    std::vector<std::string> expected;
};

// Every frame sent before the close is recorded, however many: gateways that
// read their reply and close in order, and gateways that hang up with it
// unread, which their system turns into a reset (here only once all their
// bytes have reached the program, so that none is lost on their side).
TEST(ReceivePath, ABurstThenACloseIsRecordedToTheLastFrame) {
    const struct {
        int gateways;
        int frames;
        Ending ending;
    } cases[] = {
        {1, 20000, Ending::kClose},
        {10, 5000, Ending::kClose},
        {10, 5000, Ending::kReset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gateways) + " x " + std::to_string(c.frames) +
                     (c.ending == Ending::kReset ? ", reset" : ", close"));
        ProgramSetup setup;
        auto& [tmp, program, backup, port] = setup;
        ASSERT_TRUE(program.Start(port)) << program.Output();
        std::vector<Gateway> gateways(static_cast<std::size_t>(c.gateways));
        for (std::size_t g = 0; g < gateways.size(); ++g) {
            const std::string id = GatewayName(g);
            Gateway& gw = gateways[g];
            ASSERT_TRUE(gw.client.Connect(port));
            std::string burst;
            for (int seq = 1; seq <= c.frames; ++seq) {
                const DataFrame f = NumberedFrame(id, seq);
                burst += Bytes(f);
                for (std::string& line : f.Lines()) {
                    gw.expected.push_back(std::move(line));
                }
            }
            if (c.ending == Ending::kClose) {
                ASSERT_TRUE(gw.client.Send(Bytes(NumberedFrame(id, 0))));
                // Only the six gateways in the labels get a reply.
                if (g < 6) {
                    ASSERT_EQ(id, ReplyId(gw.client.ReadReply()));
                }
                const std::vector<std::string> first = NumberedFrame(id, 0).Lines();
                gw.expected.insert(gw.expected.begin(), first.begin(), first.end());
            }
            ASSERT_TRUE(gw.client.Send(burst));
        }
        for (Gateway& gw : gateways) {
            if (c.ending == Ending::kReset) {
                ASSERT_TRUE(SendQueueEmpties(gw.client.Fd()));
                ResetOnClose(gw.client.Fd());
            }
            gw.client.Close();
        }
        ASSERT_TRUE(WaitFor(
            [&] {
                // Closes come summed: a line stands for its count.
                long closes = 0;
                for (const auto& [line, count] : program.CountedLines("stowline: ")) {
                    closes += line.find(" closed after ") != std::string::npos ? count : 0;
                }
                return closes == static_cast<long>(gateways.size());
            },
            120000))
            << program.Output();
        const DayScan scan = ScanDayFiles(backup);
        EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
        for (std::size_t g = 0; g < gateways.size(); ++g) {
            const std::string id = GatewayName(g);
            const auto it = scan.files.find(DayFilePath(backup, id));
            ASSERT_NE(it, scan.files.end()) << id;
            EXPECT_EQ(gateways[g].expected.size(), it->second.size()) << id;
            EXPECT_TRUE(gateways[g].expected == it->second) << id;
        }
        // Each close line (some stand for several gateways: closes that come
        // together are summed) gives its gateway's whole count and no loss.
        const std::string frames = std::to_string(c.frames + (c.ending == Ending::kClose));
        const std::string said =
            " closed after " + frames + " frames" +
            (c.ending == Ending::kReset ? ": Connection reset by peer, 0 bytes lost" : "");
        for (const auto& [line, count] : program.CountedLines("stowline: gateway ")) {
            if (line.find(" closed after ") != std::string::npos) {
                EXPECT_NE(std::string::npos, line.find(said)) << line;
            }
        }
        EXPECT_EQ("", program.SanitizerReport());
    }
}

// A reset that cuts a frame: the frames before it are recorded, and the bytes
// of the cut one are said on stderr and counted in the metrics.
TEST(ReceivePath, AResetAfterABurstSaysHowManyBytesItLost) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const int metricsPort = FreePort();
    program.WriteSetup(port, backup, "MetricsPort=" + std::to_string(metricsPort) + "\r\n");
    ASSERT_TRUE(program.Start(port)) << program.Output();
    LoopbackClient gateway(port);
    ASSERT_TRUE(gateway.Connected());
    std::string burst;
    std::vector<std::string> expected;
    for (int seq = 1; seq <= 1000; ++seq) {
        const DataFrame f = NumberedFrame("CUTS0001", seq);
        burst += Bytes(f);
        for (std::string& line : f.Lines()) {
            expected.push_back(std::move(line));
        }
    }
    burst += Bytes(NumberedFrame("CUTS0001", 1001)).substr(0, 30);
    ASSERT_TRUE(gateway.Send(burst));
    ASSERT_TRUE(SendQueueEmpties(gateway.Fd()));
    ResetOnClose(gateway.Fd());
    gateway.Close();

    const std::string said =
        "gateway CUTS0001 closed after 1000 frames: Connection reset by peer, 30 bytes lost\n";
    ASSERT_TRUE(WaitFor([&] { return program.Output().find(said) != std::string::npos; }, 30000))
        << program.Output();
    const DayScan scan = ScanDayFiles(backup);
    const auto it = scan.files.find(DayFilePath(backup, "CUTS0001"));
    ASSERT_NE(it, scan.files.end());
    EXPECT_TRUE(expected == it->second);
    const std::string metrics = ScrapeMetrics(metricsPort);
    EXPECT_EQ(1, MetricValue(metrics, "stowline_connections_reset_total")) << metrics;
    EXPECT_EQ(30, MetricValue(metrics, "stowline_reset_lost_bytes_total")) << metrics;
}

// Streams of the field, each piece its own write, pauses where a gateway's
// link pauses: frames with a lax LEN behind a lone SOF or junk, a lone SOF
// before a frame with a wrong checksum, a first frame paused inside its ID,
// frames too long for one receive.
TEST(ReceivePath, StreamsOfTheFieldLoseNoFrameAndMakeUpNoId) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const int metricsPort = FreePort();
    program.WriteSetup(port, backup, "MetricsPort=" + std::to_string(metricsPort) + "\r\n");
    ASSERT_TRUE(program.Start(port)) << program.Output();

    struct Step {
        std::string bytes;
        int pauseMs = 50;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::string replyId;              // the time-sync's ID
        std::vector<DataFrame> recorded;  // in order, all of the gateway's file
        std::string said;                 // on stderr, once
    };
    const auto lax = [](const DataFrame& f, const char* form) {
        char len[8];
        std::snprintf(len, sizeof len, form, f.Body().size());
        return GatewayFrame(f.id, f.Body(), 0x31, false, len);
    };
    std::vector<Case> cases;
    int gateway = 0;
    for (const char* form : {"+%03zu", "\t%03zu", " %02zu "}) {
        for (const std::string junk : {"\x0B", "XYZ"}) {
            const std::string id = "LAXL000" + std::to_string(++gateway);
            const DataFrame a = NumberedFrame(id, 1), b = NumberedFrame(id, 2),
                            c = NumberedFrame(id, 3);
            cases.push_back({std::string("lax LEN \"") + form + "\" behind " + junk,
                             {{Bytes(a)}, {junk}, {lax(b, form), 450}, {Bytes(c)}},
                             id,
                             {a, b, c},
                             {}});
        }
    }
    {
        const DataFrame e = NumberedFrame("RTU0000E", 1);
        const std::string bad = GatewayFrame(e.id, e.Body(), 0x31, true);
        cases.push_back({"a lone SOF, a pause, a frame with a wrong checksum",
                         {{"\x0B", 450}, {bad, 400}},
                         "RTU0000E",
                         {},
                         "gateway RTU0000E connected from"});
    }
    {
        const DataFrame f = NumberedFrame("SLOW0001", 1);
        cases.push_back({"a first frame paused 1 s inside its ID",
                         {{Bytes(f).substr(0, 5), 1000}, {Bytes(f).substr(5)}},
                         "SLOW0001",
                         {f},
                         {}});
    }
    {
        const DataFrame a = NumberedFrame("LONG0001", 1), b = NumberedFrame("LONG0001", 4);
        const std::string big =
            GatewayFrame("LONG0001", "1700000002\t7\t#1A#" + std::string(253, '5') + "\t");
        EXPECT_EQ(292u, big.size());
        cases.push_back({"frames too long",
                         {{Bytes(a)}, {big}, {big}, {Bytes(b)}},
                         "LONG0001",
                         {a, b},
                         "gateway LONG0001: frame too long: 292 bytes, at most 256"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient g(port);
        ASSERT_TRUE(g.Connected());
        for (const Step& step : c.steps) {
            ASSERT_TRUE(g.Send(step.bytes));
            std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
        }
        EXPECT_EQ(c.replyId, ReplyId(g.ReadReply()));
        std::vector<std::string> lines;
        for (const DataFrame& f : c.recorded) {
            for (std::string& line : f.Lines()) {
                lines.push_back(std::move(line));
            }
        }
        const std::string file = DayFilePath(backup, c.replyId);
        WaitFor(
            [&] {
                const DayScan scan = ScanDayFiles(backup);
                const auto it = scan.files.find(file);
                return lines.empty() || (it != scan.files.end() && it->second == lines);
            },
            5000);
        const DayScan scan = ScanDayFiles(backup);
        const auto it = scan.files.find(file);
        EXPECT_TRUE(lines.empty() ? it == scan.files.end() || it->second.empty()
                                  : it != scan.files.end() && it->second == lines);
        if (!c.said.empty()) {
            const std::string out = program.Output();
            const std::size_t at = out.find(c.said);
            EXPECT_NE(at, std::string::npos) << out;
            EXPECT_EQ(out.find(c.said, at + 1), std::string::npos) << "said twice:\n" << out;
        }
    }
    EXPECT_EQ(std::string::npos, program.Output().find("\\x0bRTU")) << program.Output();
    const std::string metrics = ScrapeMetrics(metricsPort);
    EXPECT_EQ(2, MetricValue(metrics, "stowline_oversized_frames_total")) << metrics;
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
