// AllowFrom and MaxConnectionsPerAddress against the real program: clients on
// other loopback addresses (all of 127/8 is this computer's) stand for
// gateways elsewhere.
#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// A TCP client bound to a loopback address of its own.
class ClientFrom {
  public:
    ClientFrom(const std::string& from, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        const sockaddr_in server = testing::LoopbackAddress(port);
        connected_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    }
    ~ClientFrom() { ::close(fd_); }
    ClientFrom(const ClientFrom&) = delete;
    ClientFrom& operator=(const ClientFrom&) = delete;

    bool Connected() const { return connected_; }
    bool Send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The bytes that come within timeoutMs, up to `want`; `closed` says
    // whether the program closed the connection.
    std::string Read(std::size_t want, int timeoutMs, bool& closed) {
        std::string got;
        closed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buf[256];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Rig {
    explicit Rig(const std::string& extra) {
        while (metricsPort == setup.port) {  // two free ports, not one twice
            metricsPort = FreePort();
        }
        setup.program.WriteSetup(setup.port, setup.backup,
                                 extra + "MetricsPort=" + std::to_string(metricsPort) + "\r\n");
        setup.program.args = {"--headless"};
    }
    long long Metric(const std::string& name) const {
        return MetricValue(ScrapeMetrics(metricsPort), name);
    }
    int metricsPort = FreePort();
    ProgramSetup setup;
};

const std::string kNotAllowed = "stowline_connections_refused_total{reason=\"not allowed\"}";
const std::string kPerAddress = "stowline_connections_refused_total{reason=\"per address\"}";

TEST(WhoMayConnect, AllowFromLetsInTheNamedAddressesAndClosesTheOthersAtOnce) {
    struct Case {
        std::string allowFrom;
        std::vector<std::string> allowed;
        std::vector<std::string> refused;
        std::string said;  // a line at start, or ""
    };
    const Case cases[] = {
        {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.2"}, ""},
        {"127.0.0.0/30, 127.0.0.9", {"127.0.0.2", "127.0.0.9"}, {"127.0.0.4"}, ""},
        {"::ffff:127.0.0.2/127 2001:db8::/32",
         {"127.0.0.3"},
         {"127.0.0.1"},
         "stowline: AllowFrom entry 2001:db8::/32 is IPv6: it matches no gateway"},
        {"127.0.0.1,127.0.0.300",
         {"127.0.0.1"},
         {"127.0.0.5"},
         "stowline: AllowFrom entry \"127.0.0.300\" is no IPv4 or IPv6 address or network: left "
         "out"},
    };
    for (const Case& c : cases) {
        Rig rig("AllowFrom=" + c.allowFrom + "\r\n");
        Program& program = rig.setup.program;
        ASSERT_TRUE(program.Start(rig.setup.port)) << c.allowFrom << "\n" << program.Output();
        int seq = 0;
        for (const std::string& from : c.allowed) {
            ClientFrom g(from, rig.setup.port);
            ASSERT_TRUE(g.Connected()) << from;
            ++seq;
            const DataFrame f = NumberedFrame("ALLOW" + std::to_string(100 + seq), seq);
            ASSERT_TRUE(g.Send(Bytes(f)));
            bool closed = false;
            EXPECT_EQ(f.id, ReplyId(g.Read(29, 5000, closed))) << c.allowFrom << " from " << from;
            EXPECT_TRUE(WaitFor(
                [&] {
                    return ScanDayFiles(rig.setup.backup)
                               .files[DayFilePath(rig.setup.backup, f.id)] == f.Lines();
                },
                5000))
                << c.allowFrom << " from " << from;
        }
        for (const std::string& from : c.refused) {
            ClientFrom g(from, rig.setup.port);
            ASSERT_TRUE(g.Connected()) << from;
            g.Send(Bytes(NumberedFrame("REFUSED1", 1)));
            bool closed = false;
            EXPECT_EQ("", g.Read(29, 5000, closed)) << c.allowFrom << " from " << from;
            EXPECT_TRUE(closed) << c.allowFrom << " from " << from << ": not closed";
        }
        EXPECT_EQ(static_cast<long long>(c.refused.size()), rig.Metric(kNotAllowed)) << c.allowFrom;
        EXPECT_EQ(0, rig.Metric("stowline_connections")) << c.allowFrom;
        const std::string out = program.Output();
        EXPECT_NE(std::string::npos, out.find("stowline: connection from " + c.refused[0] + ":"))
            << out;
        EXPECT_NE(std::string::npos, out.find(" refused: not allowed (AllowFrom)")) << out;
        EXPECT_EQ(std::string::npos, out.find("REFUSED1")) << "a refused frame was handled";
        if (!c.said.empty()) {
            EXPECT_NE(std::string::npos, out.find(c.said)) << out;
        }
        EXPECT_TRUE(
            ScanDayFiles(rig.setup.backup).files.count(DayFilePath(rig.setup.backup, "REFUSED1")) ==
            0);
        program.Stop();
        EXPECT_EQ("", program.SanitizerReport()) << c.allowFrom;
    }
}

// One address that opens every slot it can (99 silent connections) holds
// only its share; a gateway from another address still gets in and records.
TEST(WhoMayConnect, OneAddressHoldsAtMostItsShareAndAnotherGatewayGetsIn) {
    constexpr int kLimit = 10;
    constexpr int kGreedy = 99;
    Rig rig("MaxConnectionsPerAddress=" + std::to_string(kLimit) + "\r\n");
    Program& program = rig.setup.program;
    ASSERT_TRUE(program.Start(rig.setup.port)) << program.Output();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ClientFrom>> greedy;
    for (int i = 0; i < kGreedy; ++i) {
        greedy.push_back(std::make_unique<ClientFrom>("127.0.0.2", rig.setup.port));
        ASSERT_TRUE(greedy.back()->Connected()) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return rig.Metric(kPerAddress) == kGreedy - kLimit; }, 15000))
        << rig.Metric(kPerAddress) << "\n"
        << program.Output();
    EXPECT_EQ(kLimit, rig.Metric("stowline_connections"));
    int closed = 0;
    for (auto& c : greedy) {
        bool isClosed = false;
        c->Read(1, 10, isClosed);
        closed += isClosed ? 1 : 0;
    }
    EXPECT_EQ(kGreedy - kLimit, closed);

    ClientFrom gateway("127.0.0.3", rig.setup.port);
    const DataFrame f = NumberedFrame("NATGW001", 1);
    ASSERT_TRUE(gateway.Send(Bytes(f)));
    bool gatewayClosed = false;
    EXPECT_EQ(f.id, ReplyId(gateway.Read(29, 5000, gatewayClosed)));
    EXPECT_TRUE(WaitFor(
        [&] {
            return ScanDayFiles(rig.setup.backup).files[DayFilePath(rig.setup.backup, f.id)] ==
                   f.Lines();
        },
        5000));
    // The refusals are summed: far fewer lines than refusals, the counts adding up.
    long refusals = 0;
    const auto lines = program.CountedLines("stowline: connection from 127.0.0.2:");
    for (const auto& [line, count] : lines) {
        refusals +=
            line.find("refused: already 10 connections from that address") != std::string::npos
                ? count
                : 0;
    }
    // At most a line a second, and the first one.
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(took.count() + 2));
    EXPECT_TRUE(WaitFor(
        [&] {
            refusals = 0;
            for (const auto& [line, count] : program.CountedLines("stowline: connection from ")) {
                refusals += line.find("refused: already") != std::string::npos ? count : 0;
            }
            return refusals == kGreedy - kLimit;
        },
        3000))
        << refusals << "\n"
        << program.Output();
    program.Stop();
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
