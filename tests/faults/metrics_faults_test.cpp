// The metrics responder of the real program: a port busy at start, slow
// local connections, a scraper that ends its lines in LF alone.
#include <gtest/gtest.h>

#include "net/metrics.h"
#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// A listening socket on 127.0.0.1:port, as another program would hold it.
int HoldPort(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = testing::LoopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(MetricsFaults, BusyPortIsTriedAgainAndSlowConnectionsDoNotStarveTheScrape) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const int metricsPort = FreePort();
    program.WriteSetup(port, backup, "MetricsPort=" + std::to_string(metricsPort) + "\r\n");
    program.args = {"--headless"};
    const int holder = HoldPort(metricsPort);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(program.Start(port)) << program.Output();
    ASSERT_TRUE(WaitFor(
        [&] { return program.Output().find("cannot serve metrics on port") != std::string::npos; },
        20000))
        << program.Output();
    ::close(holder);
    // Taken up within the retry interval, and said once each.
    EXPECT_TRUE(WaitFor([&] { return !ScrapeMetrics(metricsPort).empty(); },
                        CMetricsServer::kListenRetryMs + 2000))
        << program.Output();
    const std::string out = program.Output();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = out.find(what); at != std::string::npos;
             at = out.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(1u, count("cannot serve metrics on port")) << out;
    EXPECT_EQ(1u, count("stowline: metrics at http://127.0.0.1:" + std::to_string(metricsPort)))
        << out;

    // Eight connections that never finish their request, then a scrape with
    // LF-only line ends: answered at once.
    std::vector<std::unique_ptr<LoopbackClient>> slow;
    for (int i = 0; i < CMetricsServer::kMaxClients; ++i) {
        slow.push_back(std::make_unique<LoopbackClient>(metricsPort));
        ASSERT_TRUE(slow.back()->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int served = 0;
    for (int i = 0; i < 5; ++i) {
        LoopbackClient scraper(metricsPort);
        ASSERT_TRUE(scraper.Send("GET /metrics HTTP/1.1\nHost: 127.0.0.1\n\n"));
        const std::string answer = scraper.Read(1 << 20, 1000);
        served +=
            answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
                    answer.find(
                        "\nstowline_connections_refused_total{reason=\"slots in use\"} 0\n") !=
                        std::string::npos
                ? 1
                : 0;
    }
    EXPECT_EQ(5, served);
    // The slow ones are closed by the header deadline.
    EXPECT_TRUE(WaitFor(
        [&] { return std::all_of(slow.begin(), slow.end(), [](auto& c) { return c->SawEof(); }); },
        CMetricsServer::kHeaderDeadlineMs + 2000));
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
