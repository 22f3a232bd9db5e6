// The metrics: label escaping, the HTTP answers, and the responder on a
// loopback socket.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "net/metrics.h"
#include "net_support.h"
#include "platform/host_address.h"
#include "platform/socket_calls.h"

namespace stowline::testing {
namespace {

TEST(Metrics, LabelValuesAreEscapedAsTheTextFormatSays) {
    const std::pair<std::string, std::string> cases[] = {
        {"RTU00001", "RTU00001"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\nb"},
        {"caf\xE9", "caf\xC3\xA9"},  // one frame byte, one character, in
                                     // UTF-8
        {"\xFF", "\xC3\xBF"},
        {"tab\tcr\r", "tab\tcr\r"},  // the format escapes nothing else
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(text, EscapeLabelValue(bytes)) << bytes;
    }
}

TEST(Metrics, HttpAnswersByMethodAndPath) {
    struct Case {
        const char* request;
        const char* statusLine;
        bool hasBody;
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x", "HTTP/1.1 200 OK", true},
        {"GET /metrics HTTP/1.1\nHost: x", "HTTP/1.1 200 OK", true},
        {"GET /metrics HTTP/1.1", "HTTP/1.1 200 OK", true},
        {"GET /metrics?name[]=x HTTP/1.0", "HTTP/1.1 200 OK", true},
        {"HEAD /metrics HTTP/1.1", "HTTP/1.1 200 OK", false},
        {"GET / HTTP/1.1", "HTTP/1.1 404 Not Found", false},
        {"GET /metricsX HTTP/1.1", "HTTP/1.1 404 Not Found", false},
        {"POST /metrics HTTP/1.1", "HTTP/1.1 405 Method Not Allowed", false},
        {"hello", "HTTP/1.1 400 Bad Request", false},
        {"GET /metrics SMTP", "HTTP/1.1 400 Bad Request", false},
        {"", "HTTP/1.1 400 Bad Request", false},
    };
    const std::string body = "stowline_connections 1\n";
    for (const Case& c : cases) {
        const std::string a = HttpAnswer(c.request, body);
        EXPECT_EQ(0u, a.rfind(std::string(c.statusLine) + "\r\n", 0)) << c.request << "\n" << a;
        EXPECT_EQ(c.hasBody, a.find(body) != std::string::npos) << c.request;
        EXPECT_NE(std::string::npos, a.find("\r\nConnection: close\r\n")) << c.request;
    }
    const std::string ok = HttpAnswer("GET /metrics HTTP/1.1", body);
    EXPECT_NE(std::string::npos,
              ok.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
    EXPECT_NE(std::string::npos, ok.find("Content-Length: 23\r\n"));
    EXPECT_EQ(body, ok.substr(ok.find("\r\n\r\n") + 4));
}

TEST(Metrics, HeaderEndsAtTheBlankLineOfEitherLineEnd) {
    const struct {
        std::string bytes;
        std::size_t end;
        std::size_t size;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nrest", 23, 4},
        {"GET / HTTP/1.1\nHost: x\n\nrest", 22, 2},
        {"GET / HTTP/1.1\nHost: x\r\n\n", 22, 3},
        {"GET / HTTP/1.1\nHost: x\n\r\n", 22, 3},
        {"GET / HTTP/1.1\r\nHost: x\r\n", std::string::npos, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", std::string::npos, 0},
        {"", std::string::npos, 0},
    };
    for (const auto& c : cases) {
        std::size_t size = 0;
        EXPECT_EQ(c.end, HeaderEnd(c.bytes, &size)) << c.bytes;
        if (c.end != std::string::npos) {
            EXPECT_EQ(c.size, size) << c.bytes;
        }
    }
}

// The outcome of a connect to address:port: 0 when connected, else the
// system's code.
int ConnectOutcome(const std::string& address, int port) {
    namespace sockets = platform::sockets;
    int err = 0;
    const int fd = sockets::OpenForConnect(err);
    if (fd < 0) {
        return err;
    }
    if (sockets::StartConnect(fd, address.c_str(), static_cast<std::uint16_t>(port), err)) {
        // Windows tries a refused connect again for about 2 s before it tells.
        std::vector<platform::PollEntry> entry{{fd, platform::IEventLoop::kWritable, 0}};
        platform::WaitForReady(entry, 5000);
        err = sockets::ConnectResult(fd);
    }
    sockets::CloseStream(fd);
    return err;
}

// One scrape: the whole answer, read until the responder closes.
std::string Scrape(platform::PollEventLoop& loop, int port, const std::string& request) {
    LoopbackClient c(port);
    EXPECT_TRUE(c.Send(request));
    std::string got;
    loop.RunUntil(
        [&] {
            got += c.Drain();
            return c.SawEof();
        },
        5000);
    return got;
}

// A flood of scrapes: the text is built at most a share of the time (here
// 5 %, a build taking 1 ms), the scrapes in between waiting for the next, never
// longer than the bound; scrapes at a normal pace get it built at once.
TEST(Metrics, BuildingTheTextTakesAtMostItsShareOfTheTime) {
    constexpr std::int64_t kMs = 1000000;
    CBuildShare share(50, 1000 * kMs);
    struct Step {
        std::int64_t atMs;
        bool built;
    };
    // Each build takes 1 ms, so 20 ms must pass after it before the next one.
    const Step steps[] = {{0, true},    {2, false},   {10, false},  {21, true},
                          {30, false},  {43, true},   {2000, true}, {2001, false},
                          {2030, true}, {2100, true}, {2500, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        const bool built = share.BuildNow(s.atMs * kMs);
        EXPECT_EQ(built, s.built);
        if (built) {
            share.Built(s.atMs * kMs, (s.atMs + 1) * kMs);
        }
    }
    // The wait stays bounded, even while building never pays back.
    CBuildShare slow(50, 1000 * kMs);
    slow.Built(0, 900 * kMs);
    EXPECT_FALSE(slow.BuildNow(950 * kMs));
    EXPECT_TRUE(slow.BuildNow(1900 * kMs));
}

TEST(Metrics, ResponderOnLoopbackOnlyAnswersEachScrapeWhole) {
    platform::PollEventLoop loop;
    std::string body = "stowline_connections 3\n";
    CMetricsServer metrics(loop, [&] { return body; });
    ASSERT_TRUE(metrics.Listen(0));
    ASSERT_NE(0, metrics.Port());

    // Loopback only: on this machine's own address the port is closed.
    const std::string address = platform::HostAddress();
    if (!address.empty()) {
        EXPECT_EQ(kConnectionRefused, ConnectOutcome(address, metrics.Port())) << address;
    }

    std::string a = Scrape(loop, metrics.Port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(0u, a.rfind("HTTP/1.1 200 OK\r\n", 0)) << a;
    EXPECT_EQ(body, a.substr(a.find("\r\n\r\n") + 4));

    // An answer far larger than a socket buffer arrives whole; the body is
    // taken afresh for each scrape.
    body.assign(8 << 20, 'x');
    a = Scrape(loop, metrics.Port(), "GET /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body.size(), a.size() - a.find("\r\n\r\n") - 4);

    // A request that never ends is cut off at its limit.
    a = Scrape(loop, metrics.Port(), "GET /metrics HTTP/1.1\r\n" + std::string(10000, 'h'));
    EXPECT_EQ(0u, a.rfind("HTTP/1.1 400 Bad Request\r\n", 0)) << a.substr(0, 100);
}

// Eight local connections that never finish a request do not keep a scrape
// out: the one that has waited longest makes room, and each is closed once
// its header is 2 s late.
TEST(Metrics, SlowConnectionsCannotStarveAScrape) {
    platform::PollEventLoop loop;
    CMetricsServer metrics(loop, [] { return std::string("stowline_connections 1\n"); });
    ASSERT_TRUE(metrics.Listen(0));
    std::vector<std::unique_ptr<LoopbackClient>> slow;
    for (int i = 0; i < CMetricsServer::kMaxClients; ++i) {
        slow.push_back(std::make_unique<LoopbackClient>(metrics.Port()));
        slow.back()->Send("GET /metrics HTTP/1.1\r\n");
    }
    loop.RunFor(100);
    const auto start = std::chrono::steady_clock::now();
    const std::string a = Scrape(loop, metrics.Port(), "GET /metrics HTTP/1.1\n\n");
    EXPECT_EQ(0u, a.rfind("HTTP/1.1 200 OK\r\n", 0)) << a;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(slow[0]->SawEof()) << "the one waiting longest made room";
    EXPECT_FALSE(slow[1]->SawEof());
    // The others are cut off at the header deadline, not before.
    const auto connected = start - std::chrono::milliseconds(100);
    loop.RunUntil([&] { return slow[1]->SawEof(); }, 5000);
    const auto took = std::chrono::steady_clock::now() - connected;
    EXPECT_GE(took, std::chrono::milliseconds(CMetricsServer::kHeaderDeadlineMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(CMetricsServer::kHeaderDeadlineMs + 1500));
    loop.RunFor(200);
    for (auto& c : slow) {
        EXPECT_TRUE(c->SawEof());
    }
}

}  // namespace
}  // namespace stowline::testing
