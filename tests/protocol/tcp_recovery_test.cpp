// Frames that TCP delivers two to a receive, or cut over two receives.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/protocol/protocol_fixture.h"

namespace stowline::testing {
namespace {

using Lines = std::vector<std::string>;

std::string Frame(const std::string& sensor, const std::string& value, bool withEof = true) {
    return InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1" + sensor + "#" + value + "\t", "07",
                        "123", withEof);
}
std::string Line(const std::string& sensor, const std::string& value) {
    return "RTU00001_" + sensor + "_1,1700000000000," + value + "\n";
}

class TcpRecoveryTest : public ProtocolTest {
  protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        options.bySensors = 1;  // one recorder call per reading: easy to count
    }
    // The ASCII lines traced for received frames, without their line ends.
    Lines AsciiLines() {
        Lines lines;
        const std::string& text = view.Text(kRecvAsciiBox);
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
             at = end + 2) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }
};

TEST_F(TcpRecoveryTest, FrameCutAtEveryPositionIsRecordedExactlyOnce) {
    const std::string frames[] = {Frame("A", "23.5"),
                                  InboundFrame("RTU00001", 0x31, EightRecordBody()),
                                  Frame("A", "23.5", false)};
    ASSERT_EQ(256u, frames[1].size());
    int connection = 0;
    for (const std::string& frame : frames) {
        sink = FakeRecordSink{};
        monitor.DecodeDataBody("RTU00001",
                               frame.substr(19, frame.size() - 21 + (frame.back() != '\n')));
        const Lines expected = sink.Lines();
        ASSERT_FALSE(expected.empty());
        for (std::size_t cut = 1; cut < frame.size(); ++cut) {
            ++connection;
            sink = FakeRecordSink{};
            Receive(connection, frame.substr(0, cut));
            Receive(connection, frame.substr(cut));
            EXPECT_EQ(expected, sink.Lines()) << frame.size() << " cut at " << cut;
            EXPECT_EQ(1, sink.begins) << frame.size() << " cut at " << cut;
            // Whatever is left kept does not swallow the next frame.
            Receive(connection, Frame("Z", "1"));
            EXPECT_EQ(Line("Z", "1"), sink.Lines().back()) << frame.size() << " cut at " << cut;
            EXPECT_EQ(0, sink.nestingErrors);
        }
    }
}

// A gateway sending faster than one frame per read: the stream arrives in reads
// of 256 bytes, which cut frames anywhere, also between a checksum and its EOF.
TEST_F(TcpRecoveryTest, BackToBackFramesReadIn256BytePiecesAreEachRecordedOnce) {
    struct Case {
        std::string value;  // sets the frame size, odd and even
        bool withEof;
    };
    const Case cases[] = {{"1", true},     {"12", true}, {"1234", true},
                          {"12345", true}, {"1", false}, {"12", false}};
    int connection = 0;
    for (const Case& c : cases) {
        ++connection;
        Register(connection);
        sink = FakeRecordSink{};
        std::string stream;
        Lines expected;
        for (int i = 0; i < 300; ++i) {
            const std::string value = c.value + "." + std::to_string(i);
            stream += Frame("A", value, c.withEof);
            expected.push_back(Line("A", value));
        }
        for (std::size_t at = 0; at < stream.size(); at += 256) {
            Receive(connection, stream.substr(at, 256));
        }
        const Lines got = sink.Lines();
        for (std::size_t k = 0, g = 0; k < expected.size(); ++k) {
            if (g < got.size() && got[g] == expected[k]) {
                ++g;
            } else {
                ADD_FAILURE() << "missing " << expected[k] << " got "
                              << (g < got.size() ? got[g] : "END");
                break;
            }
        }
        EXPECT_EQ(expected, sink.Lines())
            << "frame size " << Frame("A", c.value + ".0", c.withEof).size();
        EXPECT_EQ(0, sink.nestingErrors);
    }
}

// Reads of any size, and a stray byte now and then between frames: a frame in
// three or more pieces may be lost, but the stream gets back in step, every
// other frame is recorded once, and nothing is recorded that was not sent.
TEST_F(TcpRecoveryTest, StreamGetsBackInStepAfterPiecesItCannotJoin) {
    Register(1);
    std::string stream;
    Lines expected;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // each frame's bytes
    for (int i = 0; i < 400; ++i) {
        if (i % 37 == 5) {
            stream += "x";  // a byte that belongs to no frame
        }
        const std::string value = std::to_string(1000 + i * 7);
        const std::string frame = Frame("A", value, i % 2 == 0);
        spans.emplace_back(stream.size(), stream.size() + frame.size());
        stream += frame;
        expected.push_back(Line("A", value));
    }
    std::vector<std::size_t> cuts;
    std::uint32_t seed = 12345;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t size = 1 + (seed >> 16) % 60;
        Receive(1, stream.substr(at, size));
        at += size;
        cuts.push_back(at);
    }
    const Lines got = sink.Lines();
    // In order, no repeats, nothing invented.
    std::size_t next = 0;
    for (const std::string& line : got) {
        while (next < expected.size() && expected[next] != line) {
            ++next;
        }
        ASSERT_LT(next, expected.size()) << "recorded but never sent, or out of order: " << line;
        ++next;
    }
    // Every frame that reached the program in one or two pieces is there.
    for (std::size_t f = 0; f < spans.size(); ++f) {
        int inside = 0;
        for (std::size_t cut : cuts) {
            inside += cut > spans[f].first && cut < spans[f].second ? 1 : 0;
        }
        if (inside <= 1) {
            EXPECT_NE(std::find(got.begin(), got.end(), expected[f]), got.end())
                << "frame " << f << " in " << inside + 1 << " pieces was lost";
        }
    }
    EXPECT_EQ(0, sink.nestingErrors);
}

// Behind a frame, recovery takes bytes for a further frame only when they look
// like one of this gateway's frames, not just when a 7-bit checksum matches.
TEST_F(TcpRecoveryTest, RecoveredFramesNeedFourLenDigitsAndTheConnectionsSof) {
    // Re-sums a hand-made frame after its SOF or LEN was changed.
    const auto resum = [](std::string frame) {
        frame[frame.size() - 2] = FrameChecksum(frame, frame.size() - 2);
        return frame;
    };
    const std::string good = InboundFrame("PHANTOM1", 0x31, "1700000000\t7\t#1A#9\t");
    std::string lenNotDigits = good;
    lenNotDigits.replace(15, 4, "19 x");  // reads as 19, the body's length, all the same
    std::string otherSof = good;
    otherSof[0] = 'x';
    const struct {
        const char* what;
        std::string follower;
        bool recorded;
    } cases[] = {
        {"a proper frame", good, true},
        {"LEN not four digits", resum(lenNotDigits), false},
        {"another SOF byte", resum(otherSof), false},
    };
    int connection = 0;
    for (const auto& c : cases) {
        ++connection;
        Register(connection);
        Receive(connection, Frame("A", "1"));  // teaches the connection its SOF byte
        sink = FakeRecordSink{};
        Receive(connection, Frame("B", "2") + c.follower);
        Lines expected{Line("B", "2")};
        if (c.recorded) {
            expected.push_back("PHANTOM1_A_1,1700000000000,9\n");
        }
        EXPECT_EQ(expected, sink.Lines()) << c.what;
    }
}

// After a cut the next receive starts inside a frame. If its start passes a
// checksum by chance, it is traced as designed but nothing of it is recorded.
TEST_F(TcpRecoveryTest, ChanceFrameAtTheStartOfAnOutOfStepReceiveIsNotRecorded) {
    Register(1);
    Receive(1, Frame("A", "1"));  // teaches the connection its SOF byte
    std::string chance = InboundFrame("PHANTOM1", 0x31, "1700000000\t7\t#1A#9\t");
    chance[0] = 'x';  // not this gateway's SOF: the sum does not cover it
    sink = FakeRecordSink{};
    Receive(1, Frame("B", "2").substr(0, 30));  // kept: a cut frame
    Receive(1, chance);                         // does not complete it
    EXPECT_EQ(Lines{}, sink.Lines());
    EXPECT_EQ(chance, AsciiLines().back());
    // Back in step, the next frame is recorded.
    Receive(1, Frame("C", "3"));
    EXPECT_EQ((Lines{Line("C", "3")}), sink.Lines());
}

TEST_F(TcpRecoveryTest, JoinedFrameIsTracedAsOneFrame) {
    const std::string frame = Frame("A", "23.5");
    Register(1);
    Receive(1, frame.substr(0, 30));
    EXPECT_EQ(30u, monitor.KeptByteCount(1));
    Receive(1, frame.substr(30));
    EXPECT_EQ((Lines{frame.substr(0, 30), frame}), AsciiLines());
    EXPECT_EQ(0u, monitor.KeptByteCount(1));
}

TEST_F(TcpRecoveryTest, CoalescedFramesAreEachTracedAndRecordedOnce) {
    const std::string a = Frame("A", "1"), b = Frame("B", "2"), c = Frame("C", "3");
    Receive(1, a + b);
    EXPECT_EQ((Lines{Line("A", "1"), Line("B", "2")}), sink.Lines());
    EXPECT_EQ((Lines{a, b}), AsciiLines());

    Receive(1, a + b + c);
    EXPECT_EQ(
        (Lines{Line("A", "1"), Line("B", "2"), Line("A", "1"), Line("B", "2"), Line("C", "3")}),
        sink.Lines());
    EXPECT_EQ(5, sink.begins);
    EXPECT_EQ(1u, view.rtuItems.size());  // registered by the first frame only
    EXPECT_EQ(1u, link.sent.size());
    // Each frame has its own HEX entry: the header line appears once per frame.
    std::size_t headers = 0;
    for (std::size_t at = 0; (at = view.Text(kRecvHexBox).find("SOF:", at)) != std::string::npos;
         ++at) {
        ++headers;
    }
    EXPECT_EQ(5u, headers);
}

TEST_F(TcpRecoveryTest, CoalescedFramesWithoutEofAreFound) {
    const std::string a = Frame("A", "1", false), b = Frame("B", "2", false);
    Receive(1, a + b);
    EXPECT_EQ((Lines{Line("A", "1"), Line("B", "2")}), sink.Lines());
    EXPECT_EQ((Lines{a, b}), AsciiLines());
}

TEST_F(TcpRecoveryTest, OnlyFramesWithTheRightChecksumAreRecorded) {
    const std::string good = Frame("G", "7");
    std::string bad = Frame("X", "9");
    bad[bad.size() - 2] ^= 0x01;
    Receive(1, bad + good);
    EXPECT_EQ((Lines{Line("G", "7")}), sink.Lines());
    EXPECT_EQ((Lines{bad, good}), AsciiLines());

    // Bytes that start no valid frame stay in the trace of the frame before them.
    sink = FakeRecordSink{};
    Receive(1, good + "junk" + bad);
    EXPECT_EQ((Lines{Line("G", "7")}), sink.Lines());
    EXPECT_EQ(good + "junk" + bad, AsciiLines().back());
}

TEST_F(TcpRecoveryTest, ReceiveEndingInsideASecondFrameKeepsItsStart) {
    const std::string a = Frame("A", "1"), b = Frame("B", "2");
    Receive(1, a + b.substr(0, 20));
    EXPECT_EQ(20u, monitor.KeptByteCount(1));
    Receive(1, b.substr(20) + a);
    EXPECT_EQ((Lines{Line("A", "1"), Line("B", "2"), Line("A", "1")}), sink.Lines());

    // The same from a gateway that sends no EOF.
    sink = FakeRecordSink{};
    const std::string c = Frame("C", "3", false), d = Frame("D", "4", false);
    Receive(2, c + d.substr(0, 25));
    Receive(2, d.substr(25));
    EXPECT_EQ((Lines{Line("C", "3"), Line("D", "4")}), sink.Lines());
}

TEST_F(TcpRecoveryTest, KeptBytesBelongToTheirConnection) {
    const std::string a = Frame("A", "1"), b = Frame("B", "2");
    ASSERT_EQ(40u, a.size());
    Receive(1, a.substr(0, 25));
    Receive(2, b.substr(0, 10));
    Receive(3, Frame("C", "3"));
    Receive(2, b.substr(10));
    Receive(1, a.substr(25));
    EXPECT_EQ((Lines{Line("C", "3"), Line("B", "2"), Line("A", "1")}), sink.Lines());
}

TEST_F(TcpRecoveryTest, KeptBytesAreDroppedOnCloseOrWhenTheNextReceiveDoesNotFit) {
    const std::string a = Frame("A", "1");
    Receive(1, a.substr(0, 25));
    monitor.ConnectionClosed(1);
    EXPECT_EQ(0u, monitor.KeptByteCount(1));
    Receive(1, a.substr(25));
    EXPECT_TRUE(sink.calls.empty());

    // A whole frame after a cut one is processed as designed, on its own.
    Receive(2, a.substr(0, 25));
    Receive(2, Frame("B", "2"));
    EXPECT_EQ((Lines{Line("B", "2")}), sink.Lines());
    EXPECT_EQ(0u, monitor.KeptByteCount(2));
}

TEST_F(TcpRecoveryTest, KeptBytesNeverExceedOneFrame) {
    const std::string big = InboundFrame("RTU00001", 0x31, EightRecordBody());
    Receive(1, big.substr(0, 254));  // 255 bytes would be a whole frame without EOF
    EXPECT_EQ(254u, monitor.KeptByteCount(1));
    Receive(1, big.substr(254));
    EXPECT_EQ(1, sink.begins);

    // A LEN beyond what one receive can carry is never kept, nor is a zero byte.
    std::string tooLong = big.substr(0, 200);
    tooLong.replace(15, 4, "0236");
    Receive(2, tooLong);
    EXPECT_EQ(0u, monitor.KeptByteCount(2));
    Receive(3, std::string("\x0BRTU\0", 5));
    EXPECT_EQ(0u, monitor.KeptByteCount(3));
}

}  // namespace
}  // namespace stowline::testing
