// The program run as a service: its command line, --headless with no display
// at all, and a clean end on SIGTERM and SIGINT under load.
#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

struct Finished {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The program with these arguments, with no display and no Qt platform set,
// until it ends (at most 10 s).
Finished RunProgram(const TempDir& tmp, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        if (kv.rfind("QT_QPA_PLATFORM=", 0) != 0 && kv.rfind("DISPLAY=", 0) != 0 &&
            kv.rfind("WAYLAND_DISPLAY=", 0) != 0) {
            env.push_back(kv);
        }
    }
    std::vector<char*> envp;
    for (auto& kv : env) {
        envp.push_back(kv.data());
    }
    envp.push_back(nullptr);
    const std::string outPath = tmp.File("stdout"), errPath = tmp.File("stderr");
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    std::string exe = ProgramDir() + "/stowline";
    std::vector<std::string> words = args;
    std::vector<char*> argv = SpawnArgv(exe, words);
    pid_t pid = -1;
    Finished run;
    if (::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(out);
    ::close(err);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    return run;
}

TEST(CommandLine, VersionHelpAndUnknownOptionsNeedNoDisplayAndExitWithTheirStatus) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string stdoutHas;  // "" = stdout stays empty
        std::string stderrHas;  // "" = stderr stays empty
    };
    const Case cases[] = {
        {{"--version"}, 0, "Stowline A21.1231\n", ""},
        {{"--help"}, 0, "--headless", ""},
        {{"--headless", "--help"}, 0, "--version", ""},
        {{"--bogus"}, 2, "", "stowline: unknown option --bogus\nusage: stowline"},
        {{"5000"}, 2, "", "usage: stowline"},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        const Finished run = RunProgram(tmp, c.args);
        const std::string what = c.args.front();
        EXPECT_EQ(c.exitCode, run.exitCode) << what << "\n" << run.out << run.err;
        if (c.stdoutHas.empty()) {
            EXPECT_EQ("", run.out) << what;
        } else {
            EXPECT_NE(std::string::npos, run.out.find(c.stdoutHas)) << what << ": " << run.out;
        }
        if (c.stderrHas.empty()) {
            EXPECT_EQ("", run.err) << what;
        } else {
            EXPECT_NE(std::string::npos, run.err.find(c.stderrHas)) << what << ": " << run.err;
        }
    }
    EXPECT_EQ("Stowline A21.1231\n", RunProgram(tmp, {"--version"}).out);
}

// A gateway that has sent its first frame and got its time-sync reply.
void ExpectServed(Program& program, int port, const std::string& backup, const std::string& id) {
    LoopbackClient gateway;
    ASSERT_TRUE(gateway.Connect(port));
    const DataFrame frame = NumberedFrame(id, 1);
    EXPECT_EQ(Outcome::Recorded, SendFrame(program, gateway, frame, backup)) << program.Output();
    EXPECT_EQ(id, ReplyId(gateway.ReadReply())) << "no time-sync reply";
}

TEST(Headless, ServesAndRecordsWithNoDisplayAndNoQtPlatform) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    program.args = {"--headless"};
    program.offscreen = false;
    ASSERT_TRUE(program.Start(port)) << program.Output();
    ExpectServed(program, port, backup, "HEADLS01");
    EXPECT_EQ(std::string::npos, program.Output().find("display")) << program.Output();
    EXPECT_NE(-1, program.SignalAndWait(SIGTERM, 5000));
    EXPECT_TRUE(WIFEXITED(program.Status()) && WEXITSTATUS(program.Status()) == 0);
    EXPECT_EQ("", program.SanitizerReport());
}

TEST(Headless, WithoutADisplayTheWindowedProgramSaysItRunsWithoutAWindowAndServes) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    program.offscreen = false;
    ASSERT_TRUE(program.Start(port)) << program.Output();
    EXPECT_NE(std::string::npos, program.Output().find("stowline: no display found: running "
                                                       "without a window"))
        << program.Output();
    ExpectServed(program, port, backup, "NODISP01");
}

// SIGTERM, SIGINT and SIGHUP, with and without the window, while 20 gateways send as
// fast as they can: exit status 0 within a second, and every frame that was
// recorded is recorded whole.
TEST(StopSignals, EndTheProgramWithStatusZeroWithinASecondLeavingWholeFrames) {
    struct Case {
        int sig;
        bool headless;
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false},
                         Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true}}) {
        const std::string what =
            std::string(strsignal(c.sig)) + (c.headless ? " --headless" : " window");
        ProgramSetup setup;
        auto& [tmp, program, backup, port] = setup;
        if (c.headless) {
            program.args = {"--headless"};
        }
        ASSERT_TRUE(program.Start(port)) << what << program.Output();
        // Frames of 4 records of 3 values: 12 lines each.
        SimulatorRun sim({"-n", "20", "-f", "0", "-r", "0", "--records", "4", "--values", "3", "-q",
                          "127.0.0.1:" + std::to_string(port)},
                         tmp.File("sim.txt"));
        ASSERT_TRUE(WaitFor([&] { return ScanDayFiles(backup).LineCount() >= 2000; }, 15000))
            << what;
        const long long took = program.SignalAndWait(c.sig, 5000);
        EXPECT_GE(took, 0) << what << ": still running after 5 s";
        EXPECT_LE(took, 1000) << what;
        EXPECT_TRUE(WIFEXITED(program.Status())) << what << ": ended by a signal";
        EXPECT_EQ(0, WEXITSTATUS(program.Status())) << what;
        const DayScan scan = ScanDayFiles(backup);
        for (const std::string& p : scan.problems) {
            ADD_FAILURE() << what << ": " << p;
        }
        for (const auto& [path, lines] : scan.files) {
            EXPECT_EQ(0u, lines.size() % 12) << what << ": " << path << " holds a frame in part";
        }
        EXPECT_EQ("", program.SanitizerReport()) << what;
    }
}

// True once the process catches `sig` (its handler is in place), from
// /proc/<pid>/status; false when it has gone.
bool CatchesSignal(pid_t pid, int sig) {
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0;
        }
    }
    return false;
}

// A stop signal sent the moment the handler is in place, long before the
// program listens or its window is up: still a clean stop with status 0.
TEST(StopSignals, SignalAtTheStartOfTheStartUpIsACleanStop) {
    for (const bool headless : {true, false}) {
        for (const int sig : {SIGTERM, SIGHUP}) {
            const std::string what =
                std::string(strsignal(sig)) + (headless ? " --headless" : " window");
            ProgramSetup setup;
            auto& [tmp, program, backup, port] = setup;
            if (headless) {
                program.args = {"--headless"};
            }
            ASSERT_TRUE(program.Spawn()) << what;
            const pid_t pid = program.Pid();
            ASSERT_TRUE(WaitFor([&] { return CatchesSignal(pid, sig) || !program.Alive(); }, 10000))
                << what;
            EXPECT_GE(program.SignalAndWait(sig, 10000), 0) << what << ": still running";
            EXPECT_TRUE(WIFEXITED(program.Status())) << what << ": ended by the signal";
            EXPECT_EQ(0, WEXITSTATUS(program.Status())) << what;
            EXPECT_EQ("", program.SanitizerReport()) << what;
        }
    }
}

// Stop signals spread over the first 200 ms, while the program still loads
// its libraries (about 20 ms), reads Setup.ini or builds its window: every run
// ends with status 0, and Setup.ini and the program folder are whole. The
// first comes 1 ms after the start: before the program's first instruction
// (some microseconds after posix_spawn returns) no handler and no mask of its
// own can exist, and the kernel ends it by the signal.
TEST(StopSignals, FiftySignalsSpreadOverTheStartUpAllEndWithStatusZero) {
    constexpr int kRuns = 50;
    for (int run = 0; run < kRuns; ++run) {
        const int sig = run % 2 == 0 ? SIGTERM : SIGHUP;
        const bool headless = run % 4 < 2;
        const auto delay = std::chrono::microseconds(1000 + run * 200000 / kRuns);
        const std::string what = std::string(strsignal(sig)) +
                                 (headless ? " --headless" : " window") + " after " +
                                 std::to_string(delay.count()) + " us";
        ProgramSetup setup;
        auto& [tmp, program, backup, port] = setup;
        if (headless) {
            program.args = {"--headless"};
        }
        const std::string before = ReadAll(program.SetupPath());
        const std::set<std::string> files = Tree(program.Folder());
        ASSERT_TRUE(program.Spawn()) << what;
        std::this_thread::sleep_for(delay);
        EXPECT_GE(program.SignalAndWait(sig, 20000), 0) << what << ": still running";
        EXPECT_TRUE(WIFEXITED(program.Status())) << what << ": ended by the signal";
        EXPECT_EQ(0, WEXITSTATUS(program.Status())) << what << "\n" << program.Output();
        EXPECT_EQ(before, ReadAll(program.SetupPath())) << what;
        std::set<std::string> after = Tree(program.Folder());
        // The copy of the file as read: whole, or not there yet.
        if (after.erase("Setup.ini.last-read") != 0) {
            EXPECT_EQ(before, ReadAll(program.SetupPath() + ".last-read")) << what;
        }
        EXPECT_EQ(files, after) << what << ": a file was left half written";
        EXPECT_EQ("", program.SanitizerReport()) << what;
    }
}

}  // namespace
}  // namespace stowline::faults

namespace stowline::faults {
namespace {

// Lines of the program's output that start with "stowline: " + `what`.
std::vector<std::string> EventLines(const Program& program, const std::string& what) {
    std::vector<std::string> lines;
    std::istringstream in(program.Output());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("stowline: " + what, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(Events, ListeningRegistrationCloseAndOverflowAreOneLineEachOnStderrAndFloodsAreSummed) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    // No port set: the system picks one.
    WriteFile(program.SetupPath(),
              "[setup]\r\npath=" + backup + "\r\nPort=\r\nSaveAsUnixFormat=1\r\n");
    program.args = {"--headless"};
    ASSERT_TRUE(program.Start(-1)) << program.Output();
    const int real = program.Port();
    ASSERT_NE(0, real);
    EXPECT_EQ(std::vector<std::string>{"stowline: listening on port " + std::to_string(real)},
              EventLines(program, "listening"));

    {
        LoopbackClient gateway;
        ASSERT_TRUE(gateway.Connect(real));
        for (int seq = 1; seq <= 3; ++seq) {
            ASSERT_EQ(Outcome::Recorded,
                      SendFrame(program, gateway, NumberedFrame("EVENTS01", seq), backup));
        }
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(gateway.Fd(), reinterpret_cast<sockaddr*>(&local), &len);
        EXPECT_EQ(std::vector<std::string>{"stowline: gateway EVENTS01 connected from 127.0.0.1:" +
                                           std::to_string(ntohs(local.sin_port))},
                  EventLines(program, "gateway EVENTS01 connected"));
        EXPECT_TRUE(EventLines(program, "gateway EVENTS01 closed").empty());
        // Read, so that the close is the gateway's own and not a reset.
        EXPECT_EQ("EVENTS01", ReplyId(gateway.ReadReply()));
    }
    EXPECT_TRUE(
        WaitFor([&] { return !EventLines(program, "gateway EVENTS01 closed").empty(); }, 5000));
    EXPECT_EQ(std::vector<std::string>{"stowline: gateway EVENTS01 closed after 3 frames"},
              EventLines(program, "gateway EVENTS01 closed"));

    // 99 connections that send nothing fill the table.
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 99; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(real));
    }
    EXPECT_TRUE(WaitFor([&] { return !EventLines(program, "all 99").empty(); }, 10000));
    EXPECT_EQ(std::vector<std::string>{"stowline: all 99 connection slots in use (Overflow "
                                       "ListenSocket)"},
              EventLines(program, "all 99"));
    // Their closes come all at once: summed, not one line each.
    idle.resize(1);
    const auto closes = [&] {
        long n = 0;
        for (const auto& [line, count] : program.CountedLines("stowline: connection from ")) {
            n += line.find(" closed after 0 frames") != std::string::npos ? count : 0;
        }
        return n;
    };
    EXPECT_TRUE(WaitFor([&] { return closes() == 98; }, 10000)) << program.Output();
    const std::size_t closeLines = EventLines(program, "connection from 127.0.0.1:").size();
    EXPECT_LE(closeLines, 3u);
    // Nothing per frame: 3 frames gave no line of their own.
    EXPECT_EQ(1u + 1u + 1u + 1u + closeLines, EventLines(program, "").size()) << program.Output();
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults

namespace stowline::faults {
namespace {

// The body of GET /metrics, "" when there was no 200 answer.
// What `promtool check metrics` says of the text, with its exit status.
std::pair<int, std::string> Promtool(const TempDir& tmp, const std::string& text) {
    WriteFile(tmp.File("metrics.txt"), text);
    const std::string cmd = "promtool check metrics <" + tmp.File("metrics.txt") + " >" +
                            tmp.File("promtool.txt") + " 2>&1";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadAll(tmp.File("promtool.txt"))};
}

TEST(MetricsScrape, TheRealProgramServesTextThatPromtoolAcceptsWithEscapedGatewayLabels) {
    ASSERT_EQ(0, std::system("command -v promtool >/dev/null"))
        << "promtool missing: `bash scripts/install-deps.sh --tests` unpacks it into "
           ".cache/promtool";
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const int metricsPort = FreePort();
    program.WriteSetup(port, backup, "MetricsPort=" + std::to_string(metricsPort) + "\r\n");
    program.args = {"--headless"};
    ASSERT_TRUE(program.Start(port)) << program.Output();
    ASSERT_TRUE(
        WaitFor([&] { return ListeningPorts(program.Pid()).count(metricsPort) != 0; }, 5000))
        << program.Output();
    EXPECT_NE(std::string::npos, program.Output().find("stowline: metrics at http://127.0.0.1:" +
                                                       std::to_string(metricsPort) + "/metrics"));

    // A plain gateway with two frames, one of them bad, and one whose ID holds
    // a quote, a backslash, a line feed and a byte above 0x7F (no file may be
    // named after it: a file error); the first closes.
    const std::string odd = std::string("Q\"B\\N\nE") + '\xE9';
    {
        LoopbackClient plain(port);
        ASSERT_EQ(Outcome::Recorded,
                  SendFrame(program, plain, NumberedFrame("PLAIN001", 1), backup));
        ASSERT_TRUE(plain.Send(GatewayFrame("PLAIN001", "1700000000\t7\t", 0x31, true)));
        LoopbackClient oddGateway(port);
        ASSERT_EQ(Outcome::Reported, SendFrame(program, oddGateway, NumberedFrame(odd, 1), backup));
        // The bad frame, last on its connection, is counted when it closes.
        plain.Close();
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string text = ScrapeMetrics(metricsPort);
                return text.find("stowline_connections 1\n") != std::string::npos &&
                       text.find("stowline_bad_checksum_frames_total 1\n") != std::string::npos;
            },
            5000));
        const std::string text = ScrapeMetrics(metricsPort);
        const auto [rc, said] = Promtool(tmp, text);
        EXPECT_EQ(0, rc) << said << "\n" << text;
        for (const char* line : {
                 "stowline_connections 1\n",
                 "stowline_frames_total 3\n",
                 "stowline_bad_checksum_frames_total 1\n",
                 "stowline_readings_total 2\n",
                 "stowline_file_errors_total 1\n",
                 "stowline_gateway_frames_total{gateway=\"PLAIN001\"} 2\n",
                 "stowline_gateway_connected{gateway=\"PLAIN001\"} 0\n",
                 "stowline_gateway_frames_total{gateway=\"Q\\\"B\\\\N\\nE\xC3\xA9\"} 1\n",
                 "stowline_gateway_connected{gateway=\"Q\\\"B\\\\N\\nE\xC3\xA9\"} 1\n",
             }) {
            EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
        }
        const std::string stamp =
            "stowline_gateway_last_frame_timestamp_seconds{gateway=\"PLAIN001\"} ";
        const std::size_t at = text.find(stamp);
        ASSERT_NE(std::string::npos, at) << text;
        const long long when = std::atoll(text.c_str() + at + stamp.size());
        EXPECT_LE(std::llabs(when - static_cast<long long>(std::time(nullptr))), 10) << text;
    }
    EXPECT_EQ("", program.SanitizerReport());
}

TEST(MetricsScrape, NoMetricsPortMeansNoResponderAndABadOneIsSaid) {
    struct Case {
        std::string setting;  // the MetricsPort line, "" for none
        std::string said;     // on stderr, "" for nothing about metrics
    };
    const Case cases[] = {
        {"", ""},
        {"MetricsPort=\r\n", ""},
        {"MetricsPort=abc\r\n",
         "stowline: cannot serve metrics on port abc: MetricsPort is not a "
         "port number (1-65535)"},
    };
    for (const Case& c : cases) {
        ProgramSetup setup;
        auto& [tmp, program, backup, port] = setup;
        program.WriteSetup(port, backup, c.setting);
        program.args = {"--headless"};
        ASSERT_TRUE(program.Start(port)) << program.Output();
        EXPECT_EQ(std::set<int>{port}, ListeningPorts(program.Pid())) << c.setting;
        const std::vector<std::string> lines = EventLines(program, "metrics");
        const std::vector<std::string> cannot = EventLines(program, "cannot serve metrics");
        EXPECT_TRUE(lines.empty()) << c.setting;
        if (c.said.empty()) {
            EXPECT_TRUE(cannot.empty()) << c.setting << program.Output();
        } else {
            EXPECT_EQ(std::vector<std::string>{c.said}, cannot) << program.Output();
        }
    }
}

}  // namespace
}  // namespace stowline::faults
