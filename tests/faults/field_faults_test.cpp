// Faults of the field against the real program: a stderr nobody reads,
// hostile bytes on their way to the terminal, odd things at a day file's path,
// a Setup.ini saved with a byte-order mark, a low limit of open files, a port
// that cannot be listened on, a table full of connections that say nothing,
// values and IDs that would break the CSV for its readers, readers that take
// the milliseconds of a time for a fraction.
#include <gtest/gtest.h>

#include "net/gateway_server.h"
#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// Sends one frame on `gateway` and waits for the WSetTime reply it gets as
// the connection's first frame.
void ExpectReply(LoopbackClient& gateway, const DataFrame& frame) {
    ASSERT_TRUE(gateway.Send(Bytes(frame)));
    EXPECT_EQ(frame.id, ReplyId(gateway.ReadReply()));
}

bool Recorded(const std::string& backup, const DataFrame& frame) {
    return WaitFor(
        [&] {
            const DayScan scan = ScanDayFiles(backup);
            auto it = scan.files.find(DayFilePath(backup, frame.id));
            return it != scan.files.end() && it->second == frame.Lines();
        },
        5000);
}

// stderr and stdout are a pipe whose reader has gone. The program writes on
// start-up (no display) and for a file error; neither may end it.
TEST(FieldFaults, StderrPipeWithoutReaderEndsNothing) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    ::close(fds[0]);
    program.SetOutputFd(fds[1]);
    program.offscreen = false;
    const bool started = program.Start(port);
    ::close(fds[1]);
    ASSERT_TRUE(started) << "ended on its start-up line";

    // A gateway ID that cannot be a file name: reported on stderr.
    LoopbackClient bad(port);
    ExpectReply(bad, NumberedFrame("BAD/GW01", 1));
    // The next frame on the same connection is handled after that report.
    const DataFrame good = NumberedFrame("PIPE0001", 2);
    ASSERT_TRUE(bad.Send(Bytes(good)));
    EXPECT_TRUE(Recorded(backup, good));
    ASSERT_TRUE(program.Alive()) << "ended writing the file error";
    LoopbackClient next(port);
    ExpectReply(next, NumberedFrame("PIPE0002", 1));
}

// Terminal control bytes in a gateway ID reach stderr only escaped.
TEST(FieldFaults, ControlBytesOfAGatewayIdAreEscapedOnStderr) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    ASSERT_TRUE(program.Start(port)) << program.Output();
    // Clear screen, bell, and a line break that would start a forged line.
    const std::string id = "\x1b[2J\a\r\nX";
    LoopbackClient g(port);
    ExpectReply(g, NumberedFrame(id, 1));
    ASSERT_TRUE(WaitFor([&] { return !program.FileErrors().empty(); }, 5000)) << program.Output();
    const std::string out = program.Output();
    for (const char raw : {'\x1b', '\a', '\r'}) {
        EXPECT_EQ(std::string::npos, out.find(raw)) << "raw byte " << int(raw) << " in:\n" << out;
    }
    const std::vector<std::string> errors = program.FileErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("_\\x1b[2J\\x07\\x0d\\x0aX.csv: ")) << errors[0];
    EXPECT_EQ(std::string::npos, out.find("\nX.csv")) << "a forged line";
}

std::string CrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\r\n";
    }
    return out;
}

// A FIFO, a symbolic link and a dangling one at day files' paths are refused
// and reported without holding anyone up; links above the day file (the
// backup folder, a month folder on another disk) keep working.
TEST(FieldFaults, OddThingsAtDayFilePathsAreRefusedAndHoldNobodyUp) {
    TempDir tmp;
    Program program(tmp);
    const int port = FreePort();
    const std::string data = tmp.Sub("data");
    const std::string backup = tmp.Path() + "/backup-link/";
    fs::create_symlink(data, tmp.Path() + "/backup-link");
    program.WriteSetup(port, backup);
    const std::string goodPath = DayFilePath(backup, "GOOD0001");
    const std::string month = fs::path(goodPath).parent_path().string();
    fs::create_directories(fs::path(month).parent_path());
    fs::create_symlink(tmp.Sub("other-disk"), month);
    ASSERT_EQ(0, ::mkfifo(DayFilePath(backup, "FIFO0001").c_str(), 0666));
    const std::string target = tmp.Path() + "/target.csv";
    WriteFile(target, "keep\r\n");
    fs::create_symlink(target, DayFilePath(backup, "LINK0001"));
    const std::string nowhere = tmp.Path() + "/created-by-link.csv";
    fs::create_symlink(nowhere, DayFilePath(backup, "LINK0002"));
    ASSERT_TRUE(program.Start(port)) << program.Output();

    const struct {
        std::string id;
        std::string reason;
    } odd[] = {
        {"FIFO0001", "not a regular file"},
        {"LINK0001", "a symbolic link, which is not followed"},
        {"LINK0002", "a symbolic link, which is not followed"},
    };
    for (const auto& c : odd) {
        LoopbackClient g(port);
        const std::size_t before = program.FileErrors().size();
        ExpectReply(g, NumberedFrame(c.id, 1));
        ASSERT_TRUE(WaitFor([&] { return program.FileErrors().size() > before; }, 5000))
            << c.id << ": not reported (the program may be stuck)\n"
            << program.Output();
        EXPECT_EQ(DayFilePath(backup, c.id) + ": " + c.reason, program.FileErrors().back());
    }
    const DataFrame good = NumberedFrame("GOOD0001", 1);
    LoopbackClient g(port);
    ExpectReply(g, good);
    EXPECT_TRUE(WaitFor([&] { return ReadAll(goodPath) == CrLf(good.Lines()); }, 5000))
        << ReadAll(goodPath);
    EXPECT_EQ(CrLf(good.Lines()),
              ReadAll(tmp.Path() + "/other-disk/" + fs::path(goodPath).filename().string()));
    EXPECT_EQ("keep\r\n", ReadAll(target));
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_TRUE(program.Alive());
}

// Saved by an editor that puts a UTF-8 byte-order mark first: every setting
// holds, and the start-up's write of Port keeps the mark and the one section.
TEST(FieldFaults, SetupIniWithUtf8ByteOrderMarkKeepsEverySetting) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const std::string ini = "\xEF\xBB\xBF[setup]\r\npath=" + backup +
                            "\r\nPort=" + std::to_string(port) + "\r\nSaveAsUnixFormat=1\r\n";
    WriteFile(program.SetupPath(), ini);
    ASSERT_TRUE(program.Start(port, 10000)) << "not on the port of Setup.ini\n" << program.Output();
    const DataFrame f = NumberedFrame("BOM00001", 1);
    LoopbackClient g(port);
    ExpectReply(g, f);
    EXPECT_TRUE(Recorded(backup, f)) << "not in the backup folder of Setup.ini, or not unix time";
    program.Stop();
    EXPECT_EQ(ini, ReadAll(program.SetupPath()));
}

// "soft hard" of the process's open-file limit, from /proc.
std::string OpenFileLimit(pid_t pid) {
    std::istringstream limits(ReadAll("/proc/" + std::to_string(pid) + "/limits"));
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream f(line.substr(14));
            std::string soft, hard;
            f >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return {};
}

TEST(FieldFaults, SoftLimitOfOpenFilesIsRaisedToTheHardLimit) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    program.openFileLimit = "256:4096";
    ASSERT_TRUE(program.Start(port)) << program.Output();
    EXPECT_EQ("4096 4096", OpenFileLimit(program.Pid()));
}

// 97 idle connections and a per-sensor frame of 192 readings (8 records of
// 24 values, all but the last empty, so that the body keeps within the 235
// bytes a frame may carry) under a hard limit of 256 open files: every
// reading gets its file. Held open all at once, the frame's files and the
// connections would not fit.
TEST(FieldFaults, PerSensorFrameBesideNinetySevenConnectionsFitsTheOpenFileLimit) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    program.WriteSetup(port, backup, "SaveBySensors=1\r\n");
    program.openFileLimit = "256:256";
    ASSERT_TRUE(program.Start(port)) << program.Output();
    ASSERT_EQ("256 256", OpenFileLimit(program.Pid()));
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < 97; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(idle.back()->Connected());
    }
    DataFrame f;
    f.id = "SENSOR01";
    f.stamp = 1;
    f.records.assign(8, std::vector<std::string>(24));
    std::string body = "1\t\t";  // the second field is not used
    for (std::size_t r = 0; r < f.records.size(); ++r) {
        f.records[r].back() = "0";
        body +=
            "#1" + std::string(1, static_cast<char>('A' + r)) + "#" + std::string(23, ',') + "0\t";
    }
    ASSERT_EQ(235u, body.size());
    LoopbackClient g(port);
    ASSERT_TRUE(g.Send(GatewayFrame(f.id, body)));
    ASSERT_EQ(f.id, ReplyId(g.ReadReply()));
    const std::vector<std::string> want = f.Lines();
    ASSERT_EQ(192u, want.size());
    EXPECT_TRUE(WaitFor(
        [&] {
            const DayScan scan = ScanDayFiles(backup);
            return scan.files.size() == 192 && scan.LineCount() == 192;
        },
        10000))
        << ScanDayFiles(backup).files.size() << " of 192 files\n"
        << program.Output();
    const std::multiset<std::string> all = ScanDayFiles(backup).AllLines();
    for (const std::string& l : want) {
        EXPECT_EQ(1u, all.count(l)) << l;
    }
    EXPECT_TRUE(program.FileErrors().empty()) << program.Output();
}

// How many lines of the program's output are exactly `line`.
long CountLines(const std::string& output, const std::string& line) {
    std::istringstream in(output);
    std::string l;
    long n = 0;
    while (std::getline(in, l)) {
        n += l == line ? 1 : 0;
    }
    return n;
}

// Another program holds the port: said once on stderr, however often the
// listen is retried, and the retry still takes the port once it is free.
TEST(FieldFaults, PortInUseIsReportedOnceAndRetried) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = testing::LoopbackAddress(port);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(holder, 1));
    EXPECT_FALSE(program.Start(port, 2500));  // three tries at least, one a second
    ASSERT_TRUE(program.Alive()) << program.Output();
    const std::string line = "stowline: cannot listen on port " + std::to_string(port) + ": " +
                             std::strerror(EADDRINUSE);
    EXPECT_EQ(1, CountLines(program.Output(), line)) << program.Output();
    ::close(holder);
    ASSERT_TRUE(WaitFor([&] { return ListeningPorts(program.Pid()).count(port) != 0; }, 5000));
    LoopbackClient g(port);
    ExpectReply(g, NumberedFrame("RETRY001", 1));
    EXPECT_EQ(1, CountLines(program.Output(), line));
}

// A Port text that names no port: the design's port (the system's choice for
// these) is kept, and stderr says so.
TEST(FieldFaults, PortTextThatIsNoPortNumberIsReported) {
    for (const std::string text : {"abc", "65536"}) {
        TempDir tmp;
        Program program(tmp);
        WriteFile(program.SetupPath(), "[setup]\r\nPort=" + text + "\r\n");
        ASSERT_TRUE(program.Start(-1)) << text << "\n" << program.Output();
        const std::string line = "stowline: cannot listen on port \"" + text +
                                 "\": not a port number from 1 to 65535; listening on port " +
                                 std::to_string(program.Port()) + " instead";
        EXPECT_TRUE(WaitFor([&] { return CountLines(program.Output(), line) == 1; }, 3000))
            << program.Output();
    }
}

// 99 connections that never send a byte (a port scanner, a slow-loris) no
// longer keep a gateway out once they are a minute old; one of them makes room.
// The program's minute lasts 3 s here.
TEST(FieldFaults, NinetyNineSilentConnectionsDoNotLockAGatewayOut) {
    constexpr int kMinuteMs = 3000;
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    program.SetEnv(kMinuteMsVariable, std::to_string(kMinuteMs));
    ASSERT_TRUE(program.Start(port)) << program.Output();
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int i = 0; i < 99; ++i) {
        silent.push_back(std::make_unique<LoopbackClient>(port));
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            return program.Output().find("all 99 connection slots in use") != std::string::npos;
        },
        5000));
    // Their grace is time itself: it has to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(kMinuteMs));
    const DataFrame f = NumberedFrame("LATE0001", 1);
    LoopbackClient g(port);
    ExpectReply(g, f);
    EXPECT_TRUE(Recorded(backup, f));
    EXPECT_EQ(1, std::count_if(silent.begin(), silent.end(), [](auto& c) { return c->SawEof(); }));
    const std::string out = program.Output();
    EXPECT_NE(std::string::npos, out.find("stowline: connection 1 from 127.0.0.1:")) << out;
    EXPECT_NE(std::string::npos, out.find(" closed to make room: no valid frame in ")) << out;
}

// A text as a JSON string, each byte as the character of the same value.
std::string JsonText(const std::string& bytes) {
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(ch);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
    }
    return out + "\"";
}

// Reads day files back with Python (read_back_day_files.py) against `json`,
// what they must give; its exit status, and what it printed in `out`.
int ReadBack(const TempDir& tmp, const std::string& json, std::string& out) {
    WriteFile(tmp.Path() + "/expected.json", json);
    const std::string source = STOWLINE_SOURCE_DIR;
    // Debian's Python, where python3-pandas installs (not one found first on PATH).
    const std::string cmd =
        "/usr/bin/python3 '" + source + "/tests/faults/read_back_day_files.py' '" + tmp.Path() +
        "/expected.json' '" + source + "/README.md' >'" + tmp.Path() + "/python.txt' 2>&1";
    const int status = std::system(cmd.c_str());
    out = ReadAll(tmp.Path() + "/python.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quotes, commas and line breaks in values, sensor codes and gateway IDs:
// Python's csv module and pandas read every day file back as three columns
// with the texts the gateway sent, and a plain line keeps its bytes.
TEST(FieldFaults, DayFilesWithQuotesCommasAndLineBreaksReadBackAsThreeColumns) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    ASSERT_TRUE(program.Start(port)) << program.Output();
    const std::string ms = "1700000000000";
    using Rows = std::vector<std::vector<std::string>>;
    const struct {
        std::string id;
        std::string records;
        Rows rows;  // a line feed in a value is on disk as CR LF
    } frames[] = {
        {"QUOTES01",
         "#1A#a\"b,\",x\ny,p\rq,\"\"\t#1,#9\t",
         {{"QUOTES01_A_1", ms, "a\"b"},
          {"QUOTES01_A_2", ms, "\""},
          {"QUOTES01_A_3", ms, "x\r\ny"},
          {"QUOTES01_A_4", ms, "p\rq"},
          {"QUOTES01_A_5", ms, "\"\""},
          {"QUOTES01_,_1", ms, "9"}}},
        {"COMMA,01", "#1A#5\t", {{"COMMA,01_A_1", ms, "5"}}},
        {"PLAIN001", "#1A#12.5,7\t", {{"PLAIN001_A_1", ms, "12.5"}, {"PLAIN001_A_2", ms, "7"}}},
    };
    std::string json = "{";
    for (const auto& f : frames) {
        LoopbackClient g(port);
        ASSERT_TRUE(g.Send(GatewayFrame(f.id, "1700000000\t7\t" + f.records)));
        ASSERT_EQ(f.id, ReplyId(g.ReadReply()));
        const std::string path = DayFilePath(backup, f.id);
        // The frame is in the file once its last line is (one write per file);
        // the last values need no quotes.
        const std::string end = "," + f.rows.back()[2] + "\r\n";
        ASSERT_TRUE(WaitFor([&] { return ReadAll(path).ends_with(end); }, 5000))
            << f.id << ": " << ReadAll(path) << program.Output();
        json += (json.size() > 1 ? "," : "") + JsonText(path) + ":{\"rows\":[";
        for (std::size_t r = 0; r < f.rows.size(); ++r) {
            json += (r > 0 ? ",[" : "[") + JsonText(f.rows[r][0]) + "," + JsonText(f.rows[r][1]) +
                    "," + JsonText(f.rows[r][2]) + "]";
        }
        json += "]}";
    }
    json += "}";
    // The plain lines as the design writes them.
    EXPECT_EQ("PLAIN001_A_1," + ms + ",12.5\r\nPLAIN001_A_2," + ms + ",7\r\n",
              ReadAll(DayFilePath(backup, "PLAIN001")));
    std::string out;
    EXPECT_EQ(0, ReadBack(tmp, json, out)) << out;
}

// A local or UTC time of a millisecond count as strftime prints it, with
// the milliseconds padded to three digits, or as the program writes it.
std::string TimeText(long long ms, bool local, bool asWritten) {
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    local ? ::localtime_r(&secs, &tm) : ::gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf,
                  asWritten ? "%d-%d-%d %d:%d:%d.%lld" : "%04d-%02d-%02d %02d:%02d:%02d.%03lld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  ms % 1000);
    return buf;
}

// The README's pandas snippet reads both time forms of real day files right:
// ".5" after the point is 5 ms, not 500 ms.
TEST(FieldFaults, ReadmeSnippetReadsBothTimeFormsOfRealDayFiles) {
    // Central European time with its daylight-saving rules, without tzdata.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const long long stamps[] = {1700000000005, 1700000000050, 1700000000500,
                                1700000000000, 1700000000999, 1690000000007};
    std::string json = "{";
    for (const bool unix : {true, false}) {
        if (!unix) {
            program.Stop();
            WriteFile(program.SetupPath(),
                      "[setup]\r\npath=" + backup + "\r\nPort=" + std::to_string(port) + "\r\n");
        }
        ASSERT_TRUE(program.Start(port)) << program.Output();
        const std::string id = unix ? "UNIX0001" : "CAL00001";
        const std::string path = DayFilePath(backup, id);
        LoopbackClient g(port);
        std::string rows, times;
        std::size_t n = 0;
        for (const long long ms : stamps) {
            ASSERT_TRUE(g.Send(GatewayFrame(id, std::to_string(ms) + "\t7\t#1A#v\t")));
            const std::string written = unix ? std::to_string(ms) : TimeText(ms, true, true);
            const std::string line = id + "_A_1," + written + ",v\r\n";
            ++n;
            ASSERT_TRUE(WaitFor([&] { return ReadAll(path).ends_with(line); }, 5000))
                << ReadAll(path) << program.Output();
            rows += std::string(rows.empty() ? "" : ",") + "[" + JsonText(id + "_A_1") + "," +
                    JsonText(written) + ",\"v\"]";
            times += (times.empty() ? "" : ",") + JsonText(TimeText(ms, !unix, false));
        }
        json += (unix ? "" : ",") + JsonText(path) + ":{\"rows\":[" + rows + "],\"times\":[" +
                times + "]}";
    }
    json += "}";
    std::string out;
    EXPECT_EQ(0, ReadBack(tmp, json, out)) << out;
}

}  // namespace
}  // namespace stowline::faults
