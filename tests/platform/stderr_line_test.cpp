#include "platform/stderr_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "tests/common/stderr_capture.h"

namespace stowline::platform {
namespace {

TEST(StderrLine, EveryByteOutsidePrintableAsciiIsEscapedAndTheBackslashByTheRule) {
    constexpr Backslash kLinux = Backslash::kEscaped, kWindows = Backslash::kAsItself;
    const struct {
        Backslash rule;
        std::string in;
        std::string shown;
    } cases[] = {
        {kLinux, "file error: /d/x.csv: No space", "file error: /d/x.csv: No space"},
        {kLinux, "\x1b[31mred", "\\x1b[31mred"},
        {kLinux, "a\r\nb\tc\a", "a\\x0d\\x0ab\\x09c\\x07"},
        {kLinux, std::string("nul\0z", 5), "nul\\x00z"},
        {kLinux, "\x7f\x80\xc3\xa9\xff", "\\x7f\\x80\\xc3\\xa9\\xff"},
        // A literal "\x41" must not read as an escaped byte.
        {kLinux, "\\x41", "\\x5cx41"},
        {kLinux, "C:\\data\\", "C:\\x5cdata\\x5c"},
        {kLinux, " ~", " ~"},
        // Windows paths read as paths; only a backslash before "x" is escaped.
        {kWindows, "file error: C:\\Users\\a\\Setup.ini", "file error: C:\\Users\\a\\Setup.ini"},
        {kWindows, "\\\\server\\share\\", "\\\\server\\share\\"},
        {kWindows, "C:\\x1b\\xy", "C:\\x5cx1b\\x5cxy"},
        {kWindows, "C:\\X1b", "C:\\X1b"},
        {kWindows, "a\\\x1b\\\x80", "a\\\\x1b\\\\x80"},
        {kWindows, "Z\xc3\xa4hler\r\n", "Z\\xc3\\xa4hler\\x0d\\x0a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, EscapeNonPrintable(c.in, c.rule)) << c.in;
    }
}

// How a reader takes a line apart: "\x" and two hex digits is a byte, any
// other character is itself.
std::string ReadBack(const std::string& shown) {
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size() &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(shown[i]);
        }
    }
    return out;
}

// Messages made of the bytes that could confuse a reader: under both rules
// each reads back as itself, and shows only printable ASCII.
TEST(StderrLine, EveryLineReadsBackOneWayOnly) {
    const std::string alphabet = "\\x1bX\x1b\x80\n:";
    std::uint32_t seed = 12345;
    for (const Backslash rule : {Backslash::kEscaped, Backslash::kAsItself}) {
        for (int n = 0; n < 3000; ++n) {
            std::string message;
            for (int len = n % 9; len > 0; --len) {
                seed = seed * 1103515245u + 12345u;
                message.push_back(alphabet[(seed >> 16) % alphabet.size()]);
            }
            const std::string shown = EscapeNonPrintable(message, rule);
            ASSERT_EQ(message, ReadBack(shown)) << shown;
            ASSERT_TRUE(std::all_of(shown.begin(), shown.end(), [](char ch) {
                return ch >= 0x20 && ch <= 0x7E;
            })) << shown;
        }
    }
}

}  // namespace
}  // namespace stowline::platform

namespace stowline::platform {
namespace {

using StderrToFile = stowline::testing::StderrCapture;

TEST(StderrLine, LongMessagesLoseTheirMiddleAndKeepTheEnd) {
    const std::string end = "/20240305_RTU00001.csv: No space left on device";
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"a path of a megabyte", "file error: /" + std::string(1 << 20, 'd') + end},
        {"just over", "file error: /" + std::string(kMaxStderrLine, 'd') + end},
        {"bytes that are escaped", "file error: /" + std::string(5000, '\x01') + end},
        {"mixed", "file error: /" + std::string(3000, 'd') + std::string(900, '\x7f') + end},
    };
    for (const auto& c : cases) {
        StderrToFile err;
        ReportOnStderr(c.message);
        const std::vector<std::string> lines = err.Lines();
        ASSERT_EQ(1u, lines.size()) << c.name;
        const std::string& l = lines[0];
        EXPECT_LE(l.size() + 1, kMaxStderrLine) << c.name;
        EXPECT_GT(l.size() + 1, kMaxStderrLine - 100) << c.name << ": cut more than needed";
        EXPECT_EQ(0u, l.rfind("stowline: file error: /", 0)) << c.name;
        EXPECT_EQ(end, l.substr(l.size() - end.size())) << c.name;
        // Every "\" still starts a whole escape.
        for (std::size_t at = l.find('\\'); at != std::string::npos; at = l.find('\\', at + 1)) {
            ASSERT_LT(at + 3, l.size()) << c.name;
            EXPECT_EQ('x', l[at + 1]) << c.name;
            EXPECT_TRUE(std::isxdigit(l[at + 2]) && std::isxdigit(l[at + 3])) << c.name;
        }
        // The mark says how many of the message's bytes are not shown.
        const std::size_t mark = l.find("...(");
        ASSERT_NE(std::string::npos, mark) << c.name;
        const std::size_t leftOut = std::stoul(l.substr(mark + 4));
        const std::string shown = l.substr(0, mark) + l.substr(l.find(")...", mark) + 4);
        const std::size_t shownBytes =
            shown.size() - std::string("stowline: ").size() -
            3 * static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\\'));
        EXPECT_EQ(c.message.size(), shownBytes + leftOut) << c.name;
    }
    StderrToFile err;
    ReportOnStderr(std::string(kMaxStderrLine - 11, 'x'));
    EXPECT_EQ(std::string(kMaxStderrLine - 11, 'x'), err.Lines().at(0).substr(10))
        << "a line that fits is kept whole";
}

// A long Windows path: its backslashes count one byte each where shown as
// themselves, so the line is cut no more than needed, and reads back.
TEST(StderrLine, ALongWindowsPathIsCutByWhatItShows) {
    const std::string end = "\\20240305_RTU00001.csv: There is not enough space on the disk";
    std::string message = "file error: C:";
    while (message.size() < 3 * kMaxStderrLine) {
        message += "\\data\\x";
    }
    message += end;
    const std::string line = StderrLineFor(message, Backslash::kAsItself);
    EXPECT_LE(line.size() + 11, kMaxStderrLine);
    EXPECT_GT(line.size() + 11, kMaxStderrLine - 100) << "cut more than needed";
    EXPECT_EQ(end, line.substr(line.size() - end.size()));
    const std::size_t mark = line.find("...(");
    ASSERT_NE(std::string::npos, mark);
    EXPECT_EQ(message.substr(0, ReadBack(line.substr(0, mark)).size()),
              ReadBack(line.substr(0, mark)));
}

// The steady clock at a time the test sets.
struct SteadyAt {
    explicit SteadyAt(std::int64_t ms) : now(std::make_shared<std::int64_t>(ms)) {
        SetSteadyClockForTesting([n = now] { return *n; });
    }
    ~SteadyAt() { SetSteadyClockForTesting({}); }
    std::shared_ptr<std::int64_t> now;
};

// The lines said since the `seen` first ones, without their prefix; `seen`
// moves past them.
std::vector<std::string> SaidSince(const StderrToFile& err, std::size_t& seen) {
    const std::vector<std::string> lines = err.Lines();
    std::vector<std::string> said(lines.begin() + static_cast<long>(seen), lines.end());
    for (std::string& l : said) {
        l = l.substr(std::string("stowline: ").size());
    }
    seen = lines.size();
    return said;
}

// One kind's events over time: the first at once, then at most a line a
// second, each with the count it stands for; another kind is told apart.
TEST(EventReports, AtMostALineASecondPerKindWithTheCount) {
    SteadyAt clock(50000000);
    StderrToFile err;
    const struct {
        std::int64_t at;
        std::string kind;  // empty: a flush
        std::string message;
        std::vector<std::string> said;
    } steps[] = {
        {0, "zero", "c1 closed after 0 frames", {"c1 closed after 0 frames"}},
        {100, "zero", "c2 closed after 0 frames", {}},
        {150, "file", "file error: /a: full", {"file error: /a: full"}},
        {200, "zero", "c3 closed after 0 frames", {}},
        {500, "", "", {}},
        {999, "", "", {}},
        {1000, "", "", {"c3 closed after 0 frames (2 like this since the last line)"}},
        {1500, "zero", "c4 closed after 0 frames", {}},
        {1700, "zero", "c5 closed after 0 frames", {}},
        {2000,
         "zero",
         "c6 closed after 0 frames",
         {"c6 closed after 0 frames (3 like this since the last line)"}},
        {2100, "", "", {}},
        {4000, "", "", {}},  // quiet for a while: the next one is said at once
        {4001, "zero", "c7 closed after 0 frames", {"c7 closed after 0 frames"}},
        {4002, "file", "file error: /a: full", {"file error: /a: full"}},
    };
    std::size_t seen = 0;
    for (const auto& s : steps) {
        *clock.now = 50000000 + s.at;
        if (s.kind.empty()) {
            FlushEventReports();
        } else {
            ReportEvent(s.kind, s.message);
        }
        EXPECT_EQ(s.said, SaidSince(err, seen)) << "at " << s.at;
    }
}

// Kinds whose events come a few at a time say a few lines an interval, then
// count; file errors are summed across files, the line naming the first file
// and how many others failed too.
TEST(EventReports, BurstsAreSaidAndFilesAreSummedNamingTheFirst) {
    SteadyAt clock(60000000);
    StderrToFile err;
    const struct {
        std::int64_t at;
        std::string file;  // "": a connection event; "-": a flush
        std::string message;
        std::vector<std::string> said;
    } steps[] = {
        {0, "", "a1 connected", {"a1 connected"}},
        {0, "/a", "file error: /a: full", {"file error: /a: full"}},
        {10, "", "a2 connected", {"a2 connected"}},
        {20, "", "a3 connected", {"a3 connected"}},
        {30, "", "a4 connected", {}},
        {40, "", "a5 connected", {}},
        {100, "/b", "file error: /b: full", {}},
        {200, "/c", "file error: /c: gone", {}},
        {300, "/b", "file error: /b: full", {}},
        {400, "/d", "file error: /d: full", {}},
        {1000,
         "-",
         "",
         {"a5 connected (2 like this since the last line)",
          "file error: /b: full; 2 other files too (4 like this since the last line)"}},
        {1100, "", "a6 connected", {"a6 connected"}},
        {1200, "", "a7 connected", {"a7 connected"}},
        {1300, "", "a8 connected", {}},
        {1500, "/e", "file error: /e: full", {}},
        {2000, "-", "", {"a8 connected", "file error: /e: full"}},
        {2100, "", "a9 connected", {"a9 connected"}},
        {2200, "", "a10 connected", {"a10 connected"}},
        {2300, "", "a11 connected", {}},
        {3100, "", "a12 connected", {"a12 connected (2 like this since the last line)"}},
    };
    std::size_t seen = 0;
    for (const auto& s : steps) {
        *clock.now = 60000000 + s.at;
        if (s.file == "-") {
            FlushEventReports();
        } else if (s.file.empty()) {
            ReportEvent("connected", s.message, 3);
        } else {
            ReportEvent("file error", s.message, 1, {s.file, "files"});
        }
        EXPECT_EQ(s.said, SaidSince(err, seen)) << "at " << s.at;
    }
}

// The listener (a window's events list) hears every event as it comes, also
// those stderr only counts, with its gateway; and nothing once it is stopped.
TEST(EventReports, TheListenerHearsEveryEventBeforeSumming) {
    SteadyAt clock(70000000);
    StderrToFile err;
    std::vector<std::string> heard;
    SetEventListener([&](const ReportedEvent& e) {
        heard.push_back(std::string(e.kind) + "|" + std::string(e.gateway) + "|" +
                        std::string(e.message));
    });
    ReportEvent("gateway closed", "gateway G1 closed", 1, {}, "G1");
    ReportEvent("gateway closed", "gateway G2 closed", 1, {}, "G2");  // only counted on stderr
    ReportEvent("file error", "file error: /a: full", 1, {"/a", "files"});
    ReportKindLine("broker", "mqtt: connected to b:1883");
    SetEventListener({});
    ReportEvent("gateway closed", "gateway G3 closed", 1, {}, "G3");
    EXPECT_EQ(heard,
              (std::vector<std::string>{
                  "gateway closed|G1|gateway G1 closed", "gateway closed|G2|gateway G2 closed",
                  "file error||file error: /a: full", "broker||mqtt: connected to b:1883"}));
    std::size_t seen = 0;
    EXPECT_EQ(SaidSince(err, seen),
              (std::vector<std::string>{"gateway G1 closed", "file error: /a: full",
                                        "mqtt: connected to b:1883"}));
}

}  // namespace
}  // namespace stowline::platform
