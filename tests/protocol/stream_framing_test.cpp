// Gateway streams however TCP cuts them: frames split over receives, several
// in one receive, bytes of no frame between them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/protocol/protocol_fixture.h"

namespace stowline::testing {
namespace {

using Lines = std::vector<std::string>;
using Cutting = std::vector<std::size_t>;  // sizes of the receives

std::string Frame(const std::string& sensor, const std::string& value, bool withEof = true) {
    return InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1" + sensor + "#" + value + "\t", "07",
                        "123", withEof);
}
std::string Line(const std::string& sensor, const std::string& value) {
    return "RTU00001_" + sensor + "_1,1700000000000," + value + "\n";
}
std::string WithLen(const std::string& body, const std::string& len, bool withEof = true) {
    FrameFields fields;
    fields.len = len;
    fields.withEof = withEof;
    return MakeFrame("RTU00002", 0x31, body, fields);
}

// Frames of every shape the receiver takes: the design's example, no EOF, the
// largest frame, LEN with a leading blank, other SOF and EOF bytes, EOF zero,
// an empty body.
std::vector<std::string> Shapes() {
    std::string otherEnds = Frame("E", "5");
    otherEnds[0] = '$';
    otherEnds.back() = '\xFF';
    otherEnds[otherEnds.size() - 2] = FrameChecksum(otherEnds, otherEnds.size() - 2);
    std::string eofZero = Frame("F", "6");
    eofZero.back() = '\0';
    return {Frame("A", "1", false),
            InboundFrame("RTU00001", 0x31, kExampleBody),
            Frame("B", "2"),
            Frame("C", "3", false),
            InboundFrame("RTU00003", 0x31, EightRecordBody()),
            WithLen("1700000000\t7\t#1D#4\t", " 019"),
            otherEnds,
            InboundFrame("RTU00004", 0x36, "", "01", "001", false),
            eofZero,
            InboundFrame("RTU00003", 0x31, EightRecordBody(), "09", "999", false),
            WithLen("1700000000\t7\t#1G#7\t", " 019", false),
            Frame("H", "8")};
}

// Bytes that belong to no frame, put between frames.
std::vector<std::string> Junk() {
    std::string noise;
    std::uint32_t seed = 7;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char c = static_cast<char>(seed >> 24);
        noise.push_back(c == '\r' ? 'r' : c);
    }
    return {"x", std::string(1, '\0'), "junk", "\x0B", "0035",
            Frame("Q", "9").substr(0, 30),  // a frame cut short
            noise.substr(0, 45),
            "\x0BRTU00009\x31"
            "07123",
            noise.substr(45), "   ",
            // Read from right behind a frame, these and the next frame's ID
            // digits make a LEN of digit form: a bad frame that ends inside it.
            "123456789"};
}

class StreamFramingTest : public ProtocolTest {
  protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        options.bySensors = 1;  // one recorder call per reading
    }
    // The ASCII lines traced for received bytes, without their line ends.
    Lines AsciiLines() {
        Lines lines;
        const std::string& text = view.Text(kRecvAsciiBox);
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
             at = end + 2) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }
    // Plays `stream` on a new connection in receives of the given sizes, then
    // closes it; returns the lines recorded. Every byte but a zero one must
    // stand in the ASCII trace once, in order, and fewer bytes than one
    // receive area may wait at any time.
    Lines Play(const std::string& stream, const Cutting& cutting) {
        const int connection = ++connection_;
        sink = FakeRecordSink{};
        view.boxes.clear();
        std::size_t at = 0;
        for (const std::size_t size : cutting) {
            Receive(connection, stream.substr(at, size));
            at += size;
            EXPECT_LT(monitor.KeptByteCount(connection), 256u);
        }
        EXPECT_EQ(stream.size(), at);
        monitor.ConnectionClosed(connection);
        std::string shown;
        for (const std::string& line : AsciiLines()) {
            shown += line;
        }
        std::string sent = stream;
        std::erase(sent, '\0');
        EXPECT_EQ(sent, shown) << "the trace lost or repeated bytes";
        EXPECT_EQ(0, sink.nestingErrors);
        return sink.Lines();
    }
    int connection_ = 0;
};

// What differs between the lines expected and those got, for the message.
std::string Difference(const Lines& expected, const Lines& got) {
    std::string text;
    std::size_t e = 0, g = 0;
    while (e < expected.size() || g < got.size()) {
        if (e < expected.size() && g < got.size() && expected[e] == got[g]) {
            ++e, ++g;
        } else if (e < expected.size() && std::find(got.begin() + static_cast<long>(g), got.end(),
                                                    expected[e]) == got.end()) {
            text += "missing " + expected[e++];
        } else if (g < got.size()) {
            text += "extra " + got[g++];
        } else {
            text += "missing " + expected[e++];
        }
    }
    return text;
}

Cutting Whole(const std::vector<std::string>& frames) {
    Cutting cutting;
    for (const std::string& f : frames) {
        cutting.push_back(f.size());
    }
    return cutting;
}

Cutting Random(std::size_t total, std::uint32_t seed, std::size_t largest) {
    Cutting cutting;
    for (std::size_t at = 0; at < total;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t size = std::min<std::size_t>(1 + (seed >> 16) % largest, total - at);
        cutting.push_back(size);
        at += size;
    }
    return cutting;
}

TEST_F(StreamFramingTest, EveryCuttingRecordsWhatFramesInTheirOwnReceivesRecord) {
    const std::vector<std::string> frames = Shapes();
    std::string stream;
    for (const std::string& f : frames) {
        stream += f;
    }
    const Lines expected = Play(stream, Whole(frames));
    ASSERT_EQ(2u + 1 + 1 + 1 + 39 + 1 + 1 + 0 + 1 + 39 + 1 + 1, expected.size());

    std::vector<std::pair<std::string, Cutting>> cuttings = {
        {"byte by byte", Cutting(stream.size(), 1)},
        {"all at once", Random(stream.size(), 1, 256)}};
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        cuttings.push_back(
            {"pieces of 1 to 60, seed " + std::to_string(seed), Random(stream.size(), seed, 60)});
        cuttings.push_back(
            {"pieces of 1 to 256, seed " + std::to_string(seed), Random(stream.size(), seed, 256)});
    }
    for (const auto& [name, cutting] : cuttings) {
        EXPECT_EQ(expected, Play(stream, cutting)) << name;
    }

    // Every cut into two and three pieces of the first three frames.
    const std::string three = frames[0] + frames[1] + frames[2];
    const Lines expectedThree(expected.begin(), expected.begin() + 4);
    for (std::size_t a = 1; a < three.size(); ++a) {
        ASSERT_EQ(expectedThree, Play(three, {a, three.size() - a})) << "cut at " << a;
        for (std::size_t b = a + 1; b < three.size(); ++b) {
            ASSERT_EQ(expectedThree, Play(three, {a, b - a, three.size() - b}))
                << "cut at " << a << " and " << b;
        }
    }
}

TEST_F(StreamFramingTest, JunkBetweenFramesRecordsTheSameFramesAndNothingElse) {
    const std::vector<std::string> frames = Shapes();
    const std::vector<std::string> junk = Junk();
    std::string clean, dirty;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        clean += frames[i];
        dirty += frames[i];
        if (i + 1 < frames.size()) {
            dirty += junk[i % junk.size()];
        }
    }
    const Lines expected = Play(clean, Whole(frames));
    std::vector<std::pair<std::string, Cutting>> cuttings = {
        {"byte by byte", Cutting(dirty.size(), 1)}};
    for (const std::uint32_t seed : {4u, 5u, 6u}) {
        cuttings.push_back(
            {"pieces of 1 to 60, seed " + std::to_string(seed), Random(dirty.size(), seed, 60)});
        cuttings.push_back(
            {"pieces of 1 to 256, seed " + std::to_string(seed), Random(dirty.size(), seed, 256)});
    }
    // Each junk in its own receive, between frames in theirs.
    Cutting own;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        own.push_back(frames[i].size());
        if (i + 1 < frames.size()) {
            own.push_back(junk[i % junk.size()].size());
        }
    }
    cuttings.push_back({"one receive each", own});
    for (const auto& [name, cutting] : cuttings) {
        const Lines got = Play(dirty, cutting);
        EXPECT_EQ(expected.size(), got.size()) << name << "\n" << Difference(expected, got);
        EXPECT_TRUE(expected == got) << name << "\n" << Difference(expected, got);
    }
}

// Right behind a frame, a frame is judged as every receive is; behind bytes
// that made no frame, chance must not turn junk into readings.
TEST_F(StreamFramingTest, BehindBytesOfNoFrameOnlyAFrameWithAFourCharacterLenIsTaken) {
    const std::string body = "1700000000\t7\t#1D#4\t";  // 19 bytes
    const struct {
        const char* len;
        bool inStep;
        bool outOfStep;
    } cases[] = {
        {"0019", true, true},  {" 019", true, true},  {"  19", true, true},
        {"19 x", true, false}, {"+019", true, false}, {"\t019", true, false},
    };
    for (const auto& c : cases) {
        const std::string frame = WithLen(body, c.len);
        const Lines one = {"RTU00002_D_1,1700000000000,4\n"};
        const Lines none;
        EXPECT_EQ(c.inStep ? one : none, Play(frame, {frame.size()})) << c.len << " first";
        const std::string behind = Frame("A", "1") + frame;
        Lines expected = {Line("A", "1")};
        if (c.inStep) {
            expected.push_back(one[0]);
        }
        EXPECT_EQ(expected, Play(behind, {behind.size()})) << c.len << " behind a frame";
        const std::string afterJunk = Frame("A", "1") + "junk" + frame;
        expected.resize(1);
        if (c.outOfStep) {
            expected.push_back(one[0]);
        }
        EXPECT_EQ(expected, Play(afterJunk, {afterJunk.size()})) << c.len << " behind junk";
    }
}

TEST_F(StreamFramingTest, FirstFrameInPiecesIsAnsweredWithItsWholeId) {
    const std::string frame = InboundFrame("RTU00001", 0x31, kExampleBody);
    Receive(1, frame.substr(0, 3));
    Receive(1, frame.substr(3, 10));
    EXPECT_TRUE(link.ids[1].empty());
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(view.Text(kRecvAsciiBox).empty());
    Receive(1, frame.substr(13));
    EXPECT_EQ("RTU00001", link.ids[1]);
    EXPECT_EQ(Lines{"RTU00001"}, view.rtuItems);
    ASSERT_EQ(1u, link.sent.size());
    EXPECT_EQ("RTU00001", link.sent[0].bytes.substr(1, 8));
    // One entry for the whole frame, as if it had come in one receive.
    EXPECT_EQ(Lines{frame}, AsciiLines());
    EXPECT_EQ(2u, sink.Lines().size());
}

// Each piece its own receive, the quiet time where a gateway pauses: a frame
// with a lax LEN behind a lone SOF or junk is recorded at the quiet time, not
// lost to the frame after it or to the connection's end.
TEST_F(StreamFramingTest, ALaxLenBehindALoneSofOrJunkIsRecordedAtTheQuietTime) {
    options.bySensors = 0;
    const auto frame = [](const std::string& id, const std::string& len = {}) {
        return MakeFrame(id, 0x31, "1700000000\t7\t#1A#5\t", {.len = len});
    };
    const auto ids = [&] {
        std::string got;
        for (const std::string& l : sink.Lines()) {
            got += l.substr(0, 8) + " ";
        }
        return got;
    };
    int connection = 0;
    for (const std::string len : {"+019", "\t019", " 19 "}) {
        for (const std::string junk : {"\x0B", "XYZ", "XYZ trailing"}) {
            for (const bool closes : {false, true}) {
                SCOPED_TRACE("LEN \"" + len + "\", " + junk + (closes ? ", close" : ", frame"));
                sink = FakeRecordSink{};
                ++connection;
                Receive(connection, frame("RTU00001"));
                std::string lax = frame("RTU00002", len);
                if (junk.size() > 3) {
                    lax += "XYZ";
                } else {
                    Receive(connection, junk);
                }
                Receive(connection, lax);
                if (monitor.WaitsForQuiet(connection)) {
                    monitor.ConnectionQuiet(connection);
                }
                EXPECT_EQ("RTU00001 RTU00002 ", ids()) << "at the quiet time";
                if (!closes) {
                    Receive(connection, frame("RTU00003"));
                }
                monitor.ConnectionClosed(connection);
                EXPECT_EQ(closes ? "RTU00001 RTU00002 " : "RTU00001 RTU00002 RTU00003 ", ids());
            }
        }
    }
}

// The connection is registered under an ID a frame carries: a lone SOF that
// waited the quiet time is not glued to the frame the next receive begins;
// a first frame paused inside its ID is answered with the whole ID once it
// has come, and only after the bound with what there is.
TEST_F(StreamFramingTest, IdsComeFromFramesAndASlowFirstIdIsWaitedFor) {
    std::int64_t steady = 1000;
    platform::SetSteadyClockForTesting([&] { return steady; });
    const auto quiet = [&](int connection) {
        steady += 300;
        if (monitor.WaitsForQuiet(connection)) {
            monitor.ConnectionQuiet(connection);
        }
    };
    std::string bad = InboundFrame("RTU0000E", 0x31, kExampleBody);
    bad[bad.size() - 2] ^= 1;
    Receive(1, "\x0B");
    quiet(1);
    EXPECT_TRUE(link.sent.empty()) << "answered before an ID came";
    Receive(1, bad);
    quiet(1);
    EXPECT_EQ("RTU0000E", link.ids[1]);
    ASSERT_EQ(1u, link.sent.size());
    EXPECT_EQ("RTU0000E", link.sent[0].bytes.substr(1, 8));

    const std::string slow = InboundFrame("RTU00002", 0x31, kExampleBody);
    Receive(2, slow.substr(0, 5));
    for (int i = 0; i < 10; ++i) {
        quiet(2);  // three seconds
    }
    EXPECT_TRUE(link.ids[2].empty());
    Receive(2, slow.substr(5));
    EXPECT_EQ("RTU00002", link.ids[2]);
    ASSERT_EQ(2u, link.sent.size());
    EXPECT_EQ("RTU00002", link.sent[1].bytes.substr(1, 8));

    // Its ID whole, a first frame that states more bytes than come is
    // answered at the quiet time under its own ID.
    Receive(3, MakeFrame("RTU00003", 0x31, kExampleBody, {.len = "0200"}));
    quiet(3);
    EXPECT_EQ("RTU00003", link.ids[3]);

    // The bound: after it what has come registers.
    const std::int64_t firstAt = steady;
    Receive(4, "\x0BRTU");
    for (int i = 0; i < 40 && link.ids[4].empty(); ++i) {
        quiet(4);
    }
    EXPECT_EQ("RTU", link.ids[4]);
    EXPECT_GE(steady - firstAt, CTxRxMonitorDlg::kFirstIdWaitMs);
    EXPECT_LT(steady - firstAt, CTxRxMonitorDlg::kFirstIdWaitMs + 600);
    platform::SetSteadyClockForTesting({});
}

// A frame longer than one receive area is told with the length its LEN
// states, at the stream's start and behind a frame, and the frames around it
// are recorded.
TEST_F(StreamFramingTest, AFrameTooLongIsToldWithItsLength) {
    const std::string big =
        InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#" + std::string(253, '5') + "\t");
    ASSERT_EQ(292u, big.size());
    const std::string a = Frame("A", "1"), b = Frame("B", "2");
    for (const std::string& stream : {big + a + big + b, a + big + b}) {
        link.oversized.clear();
        const Lines lines = Play(stream, Random(stream.size(), 5, 256));
        EXPECT_EQ(std::vector<std::size_t>(stream.size() > 500 ? 2 : 1, 292), link.oversized);
        EXPECT_EQ((Lines{Line("A", "1"), Line("B", "2")}), lines);
    }
}

TEST_F(StreamFramingTest, FramesInOneReceiveAreEachTracedAndRecordedOnce) {
    const std::string a = Frame("A", "1"), b = Frame("B", "2"), c = Frame("C", "3", false),
                      d = Frame("D", "4", false);
    Receive(1, a + b + c + d);
    EXPECT_EQ((Lines{Line("A", "1"), Line("B", "2"), Line("C", "3"), Line("D", "4")}),
              sink.Lines());
    EXPECT_EQ((Lines{a, b, c, d}), AsciiLines());
    EXPECT_EQ(1u, view.rtuItems.size());  // registered by the first frame only
    EXPECT_EQ(1u, link.sent.size());
    std::size_t headers = 0;
    for (std::size_t at = 0; (at = view.Text(kRecvHexBox).find("SOF:", at)) != std::string::npos;
         ++at) {
        ++headers;
    }
    EXPECT_EQ(4u, headers);
}

TEST_F(StreamFramingTest, EofThatOpensTheNextReceiveIsAnEntryOfItsOwn) {
    const std::string a = Frame("A", "1"), b = Frame("B", "2");
    Register(1);
    Receive(1, a.substr(0, a.size() - 1));
    Receive(1, a.substr(a.size() - 1) + b);
    EXPECT_EQ((Lines{a.substr(0, a.size() - 1), "\n", b}), AsciiLines());
    EXPECT_EQ((Lines{Line("A", "1"), Line("B", "2")}), sink.Lines());
    // The lone byte has a HEX line and no field lines.
    EXPECT_NE(std::string::npos, view.Text(kRecvHexBox).find("\r\n\r\n0A\r\n\r\n0B"));
}

TEST_F(StreamFramingTest, BadFrameBehindAFrameIsTracedAsAFrameAndJunkAsBytesOfNoFrame) {
    FrameFields badFields;
    badFields.badChecksum = true;
    const std::string bad = MakeFrame("RTU00001", 0x2C, "1700000000\t7\t#1X#9\t", badFields);
    const std::string a = Frame("A", "1"), c = Frame("C", "3");
    Register(1);
    view.labels[kReceivedCommandLabel] = "before";
    Receive(1, a);
    Receive(1, bad);
    Receive(1, c);
    EXPECT_EQ((Lines{Line("A", "1"), Line("C", "3")}), sink.Lines());
    EXPECT_EQ((Lines{a, bad, c}), AsciiLines());
    EXPECT_NE(std::string::npos, view.Text(kRecvHexBox).find("CMD:2C"));  // its field lines
    EXPECT_EQ("RDataAuto", view.labels[kReceivedCommandLabel]);

    view.boxes.clear();
    view.labels[kReceivedCommandLabel] = "before";
    Receive(2, a);
    Receive(2, "junk with a \x2C in it");
    Receive(2, c);
    EXPECT_EQ((Lines{a, "junk with a \x2C in it", c}), AsciiLines());
    const std::string& hex = view.Text(kRecvHexBox);
    const std::size_t junkAt = hex.find("\r\n\r\n6A756E6B");
    ASSERT_NE(std::string::npos, junkAt);
    EXPECT_EQ(hex.find("\r\n\r\n", junkAt + 4), hex.find("\r\n", junkAt + 4))
        << "no field lines after bytes of no frame";
}

TEST_F(StreamFramingTest, WaitingBytesBelongToTheirConnectionAndAreTracedAndDroppedAtClose) {
    const std::string a = Frame("A", "1"), b = Frame("B", "2");
    Receive(1, a.substr(0, 25));
    Receive(2, b.substr(0, 10));
    Receive(3, Frame("C", "3"));
    Receive(2, b.substr(10));
    EXPECT_EQ(25u, monitor.KeptByteCount(1));
    monitor.ConnectionClosed(1);
    EXPECT_EQ(0u, monitor.KeptByteCount(1));
    EXPECT_EQ(a.substr(0, 25), AsciiLines().back());
    EXPECT_TRUE(link.ids[1].empty()) << "no first-frame handling at close";
    Receive(1, a.substr(25));  // the rest, after a reconnect, is no frame
    EXPECT_EQ((Lines{Line("C", "3"), Line("B", "2")}), sink.Lines());
}

}  // namespace
}  // namespace stowline::testing
