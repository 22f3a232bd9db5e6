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
                const std::string out = program.Output();
                std::size_t closes = 0;
                for (std::size_t at = 0; (at = out.find(" closed after ", at)) != std::string::npos;
                     ++at) {
                    ++closes;
                }
                return closes == gateways.size();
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
            const std::string frames = std::to_string(c.frames + (c.ending == Ending::kClose));
            const std::string said =
                "gateway " + id + " closed after " + frames + " frames" +
                (c.ending == Ending::kReset ? ": Connection reset by peer, 0 bytes lost\n" : "\n");
            EXPECT_NE(program.Output().find(said), std::string::npos) << said;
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

}  // namespace
}  // namespace stowline::faults
