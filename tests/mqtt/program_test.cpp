// The real program with the broker output on, gateways from the simulator, a
// real broker and a subscriber: what the day files hold arrives, exactly once
// while nothing goes wrong, at least once when the broker or the program goes
// away, and TLS with a password works or is refused without touching the
// recording.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "mqtt/message.h"
#include "mqtt/publisher.h"
#include "platform/file_tail.h"
#include "recording/bnt_time.h"
#include "tests/faults/fault_support.h"
#include "tests/mqtt/mqtt_support.h"

namespace stowline::mqtt {
namespace {

using faults::DayScan;
using faults::ProgramSetup;
using faults::ScanDayFiles;
using faults::SimulatorRun;
using faults::WaitFor;
using mqtt_test::Broker;
using mqtt_test::Certificates;
using mqtt_test::Got;
using mqtt_test::Subscriber;

std::string Sim(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::multiset<std::string> Received(Subscriber& sub, std::vector<Got>* all = nullptr) {
    std::string why;
    const std::vector<std::string> lines = mqtt_test::ReadingLines(sub.Messages(), why, all);
    EXPECT_EQ(why, "");
    return {lines.begin(), lines.end()};
}

// Waits until every day file line has come; false when some are missing.
bool AllArrived(Subscriber& sub, const std::string& backup, int timeoutMs) {
    return WaitFor(
        [&] {
            const std::multiset<std::string> want = ScanDayFiles(backup).AllLines();
            const std::multiset<std::string> got = Received(sub);
            return !want.empty() && std::all_of(want.begin(), want.end(),
                                                [&](const auto& l) { return got.count(l) != 0; });
        },
        timeoutMs);
}

// Lines of the day files that never arrived, for the failure message.
std::string Missing(Subscriber& sub, const std::string& backup) {
    const std::multiset<std::string> got = Received(sub);
    std::string out;
    int n = 0;
    for (const std::string& l : ScanDayFiles(backup).AllLines()) {
        if (got.count(l) == 0 && ++n <= 5) {
            out += l + "\n";
        }
    }
    return std::to_string(n) + " missing, e.g.\n" + out;
}

// GET /metrics from address:port; "" when nobody answers there.
std::string Scrape(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = testing::LoopbackAddress(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    std::string got;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
                got.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    return got;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mqtt_test::Exists(mqtt_test::kMosquitto)) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh --tests)";
        }
    }
    // A broker with a subscriber on all of the program's topics.
    void StartBroker() {
        broker_ = std::make_unique<Broker>(setup_.tmp.Sub("broker"),
                                           Broker::Options{nullptr, {}, setup_.port});
        ASSERT_TRUE(broker_->Start()) << broker_->Log();
        sub_ = std::make_unique<Subscriber>(broker_->Port(), "stowline/#");
        ASSERT_TRUE(sub_->WaitSubscribed());
    }
    std::string BrokerKeys() {
        return "MqttHost=127.0.0.1\r\nMqttPort=" + std::to_string(broker_->Port()) + "\r\n";
    }

    ProgramSetup setup_;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Subscriber> sub_;
};

TEST_F(ProgramTest, TwentyGatewaysOfFiveHundredFramesArriveExactlyOnce) {
    auto& [tmp, program, backup, port] = setup_;
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    Broker& broker = *broker_;
    Subscriber& sub = *sub_;
    // Metrics on another loopback address, as for a scraper on another computer.
    int metricsPort = testing::FreePort();
    while (metricsPort == port) {
        metricsPort = testing::FreePort();  // the program's port is free until it starts
    }
    program.WriteSetup(port, backup,
                       BrokerKeys() + "MetricsPort=" + std::to_string(metricsPort) +
                           "\r\nMetricsAddress=127.0.0.2\r\n");
    ASSERT_TRUE(program.Start(port)) << program.Output();

    SimulatorRun sim({"-n", "20", "-f", "500", "-r", "100", "--records", "2", "--values", "3",
                      "--ms", "-q", Sim(port)},
                     tmp.Path() + "/sim.txt");
    int exitCode = -1;
    ASSERT_TRUE(sim.Wait(60000, &exitCode));
    EXPECT_EQ(exitCode, 0) << sim.Output();
    const DayScan scan = ScanDayFiles(backup);
    for (const std::string& p : scan.problems) {
        ADD_FAILURE() << p;
    }
    ASSERT_EQ(scan.LineCount(), 20u * 500u * 6u);
    ASSERT_TRUE(AllArrived(sub, backup, 120000)) << Missing(sub, backup);
    // Settled: nothing waiting and the subscriber has every message the broker
    // took (a message sent twice would be counted there).
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string m = Scrape("127.0.0.2", metricsPort);
            return faults::MetricValue(m, "stowline_mqtt_backlog_bytes") == 0 &&
                   faults::MetricValue(m, "stowline_mqtt_published_total") ==
                       static_cast<long long>(sub.Count());
        },
        30000));

    std::vector<Got> got;
    const std::multiset<std::string> received = Received(sub, &got);
    EXPECT_EQ(received, scan.AllLines());  // nothing twice, nothing else
    EXPECT_EQ(sub.Count(), 20u * 500u) << "one message per frame";
    for (const Got& g : got) {
        // The line's key starts with the message's gateway; the ISO time is the
        // millisecond stamp the line carries.
        ASSERT_EQ(g.line.rfind(g.gateway + "_", 0), 0u) << g.line;
        const std::string stamp = g.line.substr(g.line.find(',') + 1, 13);
        std::int64_t ms = 0;
        ASSERT_TRUE(ReadingTimeToMillis(stamp, ms)) << g.line;
        EXPECT_EQ(g.iso, Iso8601Millis(ms)) << g.line;
        EXPECT_FALSE(g.received.empty());
    }
    const std::string out = program.Output();
    EXPECT_NE(out.find("stowline: mqtt: connected to 127.0.0.1:" + std::to_string(broker.Port())),
              std::string::npos)
        << out;

    const std::string metrics = Scrape("127.0.0.2", metricsPort);
    for (const char* series :
         {"\nstowline_mqtt_connected 1\n", "\nstowline_mqtt_published_total 10000\n",
          "\nstowline_mqtt_backlog_bytes 0\n", "\nprocess_resident_memory_bytes ",
          "\nprocess_cpu_seconds_total ", "\nprocess_open_fds ", "\nprocess_start_time_seconds "}) {
        EXPECT_NE(metrics.find(series), std::string::npos) << series << "\n" << metrics;
    }
    // Listens on 127.0.0.2 only (another program of the machine may have the
    // port on 127.0.0.1: its text is not this one's).
    EXPECT_EQ(Scrape("127.0.0.1", metricsPort).find("\nstowline_mqtt_published_total 10000\n"),
              std::string::npos)
        << "listens on 127.0.0.2 only";
    EXPECT_EQ(program.SanitizerReport(), "");
}

// The broker goes away for 10 s under load, then the program is killed with
// SIGKILL while the broker is still away and started again: every reading of
// the day files arrives, and duplicates stay within what was in flight.
TEST_F(ProgramTest, BrokerAwayForTenSecondsAndKillNineLoseNothing) {
    auto& [tmp, program, backup, port] = setup_;
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    Broker& broker = *broker_;
    Subscriber& sub = *sub_;
    program.WriteSetup(port, backup, BrokerKeys());
    ASSERT_TRUE(program.Start(port)) << program.Output();

    {
        SimulatorRun sim(
            {"-n", "20", "-f", "0", "-r", "20", "-d", "16", "--values", "2", "-q", Sim(port)},
            tmp.Path() + "/sim1.txt");
        ASSERT_TRUE(WaitFor([&] { return sub.Count() >= 400; }, 10000));
        broker.Stop();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ASSERT_TRUE(broker.Start()) << broker.Log();
        int exitCode = -1;
        ASSERT_TRUE(sim.Wait(30000, &exitCode));
        EXPECT_EQ(exitCode, 0) << sim.Output();
    }
    ASSERT_TRUE(AllArrived(sub, backup, 120000)) << Missing(sub, backup);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        const std::multiset<std::string> got = Received(sub);
        std::size_t duplicates = 0;
        for (auto it = got.begin(); it != got.end(); it = got.upper_bound(*it)) {
            duplicates += got.count(*it) - 1;
        }
        // Two readings a message, at most kMaxInFlight messages in flight.
        EXPECT_LE(duplicates, static_cast<std::size_t>(2 * kMaxInFlight));
        const std::string out = program.Output();
        EXPECT_NE(out.find("stowline: mqtt: lost: "), std::string::npos) << out;
        EXPECT_NE(out.find("stowline: mqtt: caught up"), std::string::npos) << out;
    }

    // Broker away again, readings recorded behind it, then kill -9.
    broker.Stop();
    {
        SimulatorRun sim({"-n", "20", "-f", "40", "-r", "20", "--values", "2", "--value", "4242",
                          "-q", Sim(port)},
                         tmp.Path() + "/sim2.txt");
        int exitCode = -1;
        ASSERT_TRUE(sim.Wait(30000, &exitCode));
    }
    program.Kill(SIGKILL);
    ASSERT_TRUE(program.Start(port)) << program.Output();
    {
        SimulatorRun sim({"-n", "20", "-f", "10", "-r", "20", "--values", "2", "--value", "4343",
                          "-q", Sim(port)},
                         tmp.Path() + "/sim3.txt");
        int exitCode = -1;
        ASSERT_TRUE(sim.Wait(30000, &exitCode));
    }
    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(AllArrived(sub, backup, 120000)) << Missing(sub, backup);
    const std::multiset<std::string> got = Received(sub);
    std::size_t after = 0;
    for (const std::string& l : got) {
        after += l.size() > 5 &&
                 (l.substr(l.size() - 5) == ",4242" || l.substr(l.size() - 5) == ",4343");
    }
    EXPECT_GE(after, 20u * 50u * 2u);
    EXPECT_EQ(program.SanitizerReport(), "");
}

// Busy loops on one processor, so that a program kept on it has next to no
// time left for its lowest-priority thread.
class CpuHog {
  public:
    explicit CpuHog(int cpu, int threads = 2) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, cpu] {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
                volatile std::uint64_t n = 0;
                while (!stop_) {
                    n = n + 1;
                }
            });
        }
    }
    ~CpuHog() {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Every thread of a process onto one processor.
void PinProcess(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ::sched_setaffinity(std::stoi(e.path().filename().string()), sizeof set, &set);
    }
}

// kill -9 while the output's thread gets no processor time: the program on
// one processor beside a CPU hog, new gateways (new day files) every round,
// ten rounds; then a start with the processor free. Every day file line
// arrives, the duplicates stay within what can have been in flight.
TEST_F(ProgramTest, KillNineWithTheOutputStarvedLeavesNothingUnpublished) {
    auto& [tmp, program, backup, port] = setup_;
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    Subscriber& sub = *sub_;
    program.WriteSetup(port, backup, BrokerKeys());
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        cpu = CPU_ISSET(c, &allowed) ? c : cpu;
    }
    constexpr int kRounds = 10;
    constexpr int kGateways = 4;
    {
        const CpuHog hog(cpu);
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_TRUE(program.Start(port)) << program.Output();
            PinProcess(program.Pid(), cpu);
            const std::size_t before = ScanDayFiles(backup).files.size();
            SimulatorRun sim(
                {"-n", std::to_string(kGateways), "--first", std::to_string(1 + round * kGateways),
                 "-f", "0", "-r", "50", "--values", "2", "--ms", "-q", Sim(port)},
                tmp.Path() + "/sim.txt");
            // The round's new files are there and have lines: kill -9 now. A
            // start of the sanitized program on a processor shared with the
            // hog (and, in a full run, other tests) can take many seconds.
            ASSERT_TRUE(WaitFor(
                [&] {
                    const DayScan scan = ScanDayFiles(backup);
                    std::size_t withLines = 0;
                    for (const auto& [path, lines] : scan.files) {
                        withLines += lines.size() >= 4 ? 1 : 0;
                    }
                    return withLines >= before + kGateways;
                },
                60000))
                << "round " << round;
            program.Kill(SIGKILL);
            sim.Kill();
        }
    }
    ASSERT_TRUE(program.Start(port)) << program.Output();
    ASSERT_TRUE(AllArrived(sub, backup, 60000)) << Missing(sub, backup);
    const DayScan scan = ScanDayFiles(backup);
    EXPECT_EQ(scan.files.size(), static_cast<std::size_t>(kRounds * kGateways));
    const std::multiset<std::string> got = Received(sub);
    std::size_t duplicates = 0;
    for (auto it = got.begin(); it != got.end(); it = got.upper_bound(*it)) {
        duplicates += got.count(*it) - 1;
    }
    // A round sends again what was in flight at its kill (the starved thread
    // wrote it, the broker took it, the acknowledgement was not read yet):
    // kMaxInFlight messages of two readings at most.
    std::cout << "    " << scan.LineCount() << " lines, " << duplicates << " sent twice\n";
    EXPECT_LE(duplicates, static_cast<std::size_t>(kRounds * kMaxInFlight * 2));
    // No file was touched by anyone but the recorder.
    EXPECT_EQ(program.Output().find(" was replaced by another file"), std::string::npos)
        << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

// The instance's retained status and each sensor's retained last value:
// "online" while it runs, "offline" (the will) after a kill -9, and a
// subscriber that comes late gets every sensor's last reading at once.
TEST_F(ProgramTest, AKilledInstanceShowsOfflineAndALateSubscriberSeesEveryLastValue) {
    auto& [tmp, program, backup, port] = setup_;
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    program.WriteSetup(port, backup, BrokerKeys() + "MqttRetainLast=1\r\n");
    ASSERT_TRUE(program.Start(port)) << program.Output();
    Subscriber status(broker_->Port(), "stowline/$status/#", nullptr, {}, {}, "status-sub");
    ASSERT_TRUE(status.WaitSubscribed());
    const auto lastStatus = [&] {
        const auto m = status.Messages();
        return m.empty() ? std::string() : m.back().topic + " " + m.back().payload;
    };
    const std::string topic =
        "stowline/$status/" +
        mqtt::TopicLevel("stowline-" + platform::HostName() + "-" + std::to_string(port));
    EXPECT_TRUE(WaitFor([&] { return lastStatus() == topic + " online"; }, 30000)) << lastStatus();
    {
        SimulatorRun sim(
            {"-n", "3", "-f", "20", "-r", "50", "--records", "2", "--values", "3", "-q", Sim(port)},
            tmp.Path() + "/sim.txt");
        int exitCode = -1;
        ASSERT_TRUE(sim.Wait(30000, &exitCode));
        EXPECT_EQ(exitCode, 0) << sim.Output();
    }
    ASSERT_TRUE(AllArrived(*sub_, backup, 120000)) << Missing(*sub_, backup);
    program.Kill(SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return lastStatus() == topic + " offline"; }, 30000)) << lastStatus();

    // The last line of each key in the day files.
    std::map<std::string, std::string> last;
    for (const auto& [path, lines] : ScanDayFiles(backup).files) {
        for (const std::string& l : lines) {
            last[l.substr(0, l.find(','))] = l;
        }
    }
    ASSERT_EQ(last.size(), 3u * 2u * 3u);
    Subscriber late(broker_->Port(), "stowline/$last/#", nullptr, {}, {}, "late-sub");
    ASSERT_TRUE(WaitFor([&] { return late.Count() >= last.size(); }, 30000)) << late.Count();
    std::map<std::string, std::string> got;
    std::vector<Got> readings;
    std::string why;
    const auto messages = late.Messages();
    for (const mqtt_test::Message& m : messages) {
        EXPECT_TRUE(m.retained) << m.topic;
    }
    ASSERT_TRUE(mqtt_test::Readings(messages, readings, why)) << why;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const std::string key = readings[i].line.substr(0, readings[i].line.find(','));
        EXPECT_EQ(messages[i].topic, "stowline/$last/" + readings[i].gateway + "/" + key);
        got[key] = readings[i].line;
    }
    EXPECT_EQ(got, last);
    EXPECT_EQ(program.SanitizerReport(), "");
}

// A setting that cannot work is said at the start; the output stays off, the
// recording goes on, and the metrics say why an alert should fire.
TEST_F(ProgramTest, ABadMqttTopicKeepsTheOutputOffWithItsMetricsPresent) {
    auto& [tmp, program, backup, port] = setup_;
    ASSERT_NO_FATAL_FAILURE(StartBroker());
    int metricsPort = testing::FreePort();
    while (metricsPort == port) {
        metricsPort = testing::FreePort();
    }
    program.WriteSetup(port, backup,
                       BrokerKeys() + "MqttTopic=site\x01" +
                           "a\r\nMetricsPort=" + std::to_string(metricsPort) + "\r\n");
    ASSERT_TRUE(program.Start(port)) << program.Output();
    SimulatorRun sim({"-n", "2", "-f", "5", "-r", "50", "-q", Sim(port)}, tmp.Path() + "/sim.txt");
    int exitCode = -1;
    ASSERT_TRUE(sim.Wait(30000, &exitCode));
    EXPECT_EQ(ScanDayFiles(backup).LineCount(), 2u * 5u * 2u);
    const std::string metrics = faults::ScrapeMetrics(metricsPort);
    EXPECT_EQ(faults::MetricValue(metrics, "stowline_mqtt_connected"), 0) << metrics;
    EXPECT_EQ(faults::MetricValue(metrics, "stowline_mqtt_config_ok"), 0) << metrics;
    EXPECT_NE(program.Output().find("stowline: mqtt: off: MqttTopic is not UTF-8 text without "
                                    "control characters"),
              std::string::npos)
        << program.Output();
    EXPECT_EQ(sub_->Count(), 0u);
}

TEST_F(ProgramTest, TlsWithAPasswordWorksAndAWrongCaOrAnOpenPasswordFileIsRefused) {
    auto& [tmp, program, backup, port] = setup_;
    const Certificates certs(tmp.Sub("pki"));
    ASSERT_EQ(certs.error, "");
    const Certificates other(tmp.Sub("pki"), "other");
    ASSERT_EQ(other.error, "");
    Broker broker(tmp.Sub("broker"), {&certs, {{"stow", "s3cret pass"}}, port});
    ASSERT_TRUE(broker.Start()) << broker.Log();
    Subscriber sub(broker.Port(), "stowline/#", &certs, "stow", "s3cret pass");
    ASSERT_TRUE(sub.WaitSubscribed()) << broker.Log();
    const std::string passwordFile = tmp.File("mqtt-password");
    mqtt_test::WriteFile(passwordFile, "s3cret pass\n");

    struct Case {
        const char* name;
        std::string ca;
        unsigned passwordMode;
        const char* said;  // on stderr; "" for none
        bool publishes;
    };
    const std::vector<Case> cases = {
        {"the broker's CA and a private password file", certs.ca, 0600,
         "stowline: mqtt: connected to localhost:", true},
        {"another CA", other.ca, 0600, "stowline: mqtt: lost: ", false},
        {"a password file others can read", certs.ca, 0644,
         "stowline: mqtt: off: MqttPasswordFile ", false},
    };
    std::size_t lines = 0;
    for (const Case& c : cases) {
        ::chmod(passwordFile.c_str(), c.passwordMode);
        program.WriteSetup(port, backup,
                           "MqttHost=localhost\r\nMqttPort=" + std::to_string(broker.Port()) +
                               "\r\nMqttCaFile=" + c.ca +
                               "\r\nMqttUser=stow\r\nMqttPasswordFile=" + passwordFile + "\r\n");
        const std::size_t before = sub.Count();
        const std::size_t outputBefore = program.Output().size();
        ASSERT_TRUE(program.Start(port)) << c.name << program.Output();
        SimulatorRun sim({"-n", "3", "-f", "20", "-r", "20", "-q", Sim(port)},
                         tmp.Path() + "/sim.txt");
        int exitCode = -1;
        ASSERT_TRUE(sim.Wait(30000, &exitCode)) << c.name;
        EXPECT_EQ(exitCode, 0) << c.name << sim.Output();
        lines += 3 * 20 * 2;
        // Recording goes on as always.
        EXPECT_TRUE(WaitFor([&] { return ScanDayFiles(backup).LineCount() == lines; }, 5000))
            << c.name;
        if (c.publishes) {
            EXPECT_TRUE(WaitFor([&] { return sub.Count() == before + 60; }, 10000)) << c.name;
        } else {
            // Refused: said, and nothing is published meanwhile.
            EXPECT_TRUE(WaitFor(
                [&] {
                    const std::size_t at = program.Output().rfind(c.said);
                    return at != std::string::npos && at >= outputBefore;
                },
                30000))
                << c.name;
            EXPECT_EQ(sub.Count(), before) << c.name;
        }
        program.Stop();
        const std::string out = program.Output();
        const std::size_t at = out.rfind(c.said);
        EXPECT_NE(at, std::string::npos) << c.name << "\n" << out;
        if (at != std::string::npos) {
            std::cout << "    " << c.name << ": " << out.substr(at, out.find('\n', at) - at)
                      << "\n";
        }
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << "the password was shown";
        EXPECT_EQ(program.SanitizerReport(), "") << c.name;
    }
}

// A TLS handshake that fails on the broker's certificate says which check
// failed, in openssl's words; the recording goes on.
TEST_F(ProgramTest, TlsFailuresAreToldApartAsOpensslTellsThem) {
    auto& [tmp, program, backup, port] = setup_;
    const Certificates good(tmp.Sub("pki"));
    const Certificates other(tmp.Sub("pki"), "other");
    const Certificates expired(tmp.Sub("pki"), "expired", "IP:127.0.0.1,DNS:localhost", true);
    const Certificates elsewhere(tmp.Sub("pki"), "elsewhere", "DNS:elsewhere.example");
    for (const Certificates* c : {&good, &other, &expired, &elsewhere}) {
        ASSERT_EQ(c->error, "");
    }
    const struct {
        const char* name;
        const Certificates* broker;
        std::string ca;
        const char* said;
    } cases[] = {
        // mosquitto sends its CA with its certificate: a chain to a CA not trusted.
        {"a CA the broker's certificate does not chain to", &good, other.ca,
         "(the broker's certificate: self-signed certificate in certificate chain)"},
        {"an expired certificate", &expired, expired.ca,
         "(the broker's certificate: certificate has expired)"},
        {"a certificate for another host", &elsewhere, elsewhere.ca,
         "(the broker's certificate: hostname mismatch)"},
    };
    int round = 0;
    for (const auto& c : cases) {
        Broker broker(tmp.Sub("broker" + std::to_string(++round)), {c.broker, {}, port});
        ASSERT_TRUE(broker.Start()) << c.name << broker.Log();
        program.WriteSetup(port, backup,
                           "MqttHost=localhost\r\nMqttPort=" + std::to_string(broker.Port()) +
                               "\r\nMqttCaFile=" + c.ca + "\r\n");
        const std::size_t before = program.Output().size();
        ASSERT_TRUE(program.Start(port)) << c.name << program.Output();
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string out = program.Output();
                const std::size_t at = out.find(c.said, before);
                return at != std::string::npos;
            },
            30000))
            << c.name << "\n"
            << program.Output().substr(before);
        program.Stop();
        const std::string out = program.Output();
        const std::size_t at = out.find("stowline: mqtt: lost: ", before);
        if (at != std::string::npos) {
            std::cout << "    " << c.name << ": " << out.substr(at, out.find('\n', at) - at)
                      << "\n";
        }
        EXPECT_EQ(program.SanitizerReport(), "") << c.name;
    }
}

}  // namespace
}  // namespace stowline::mqtt
