// The framer's contract on its own: a stream and a cutting in, pieces out.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/stream_framer.h"
#include "tests/common/frames.h"

namespace stowline::testing {
namespace {

using Kind = CStreamFramer::Kind;
using Pieces = std::vector<std::pair<Kind, std::string>>;
using Cutting = std::vector<std::size_t>;

constexpr Kind kFrame = Kind::kFrame;
constexpr Kind kBad = Kind::kBadFrame;
constexpr Kind kNone = Kind::kNoFrame;

// The pieces of `stream` received in pieces of the cutting's sizes (the rest
// in one more), then ended. At most 256 bytes may wait after any receive (a
// receive area, or 255 behind the last frame's EOF byte), and every byte goes out once: the pieces
// less what was shown before put the stream together again.
Pieces Cut(const std::string& stream, const Cutting& cutting, bool settle = false) {
    CStreamFramer framer;
    Pieces pieces;
    std::string shown;
    // Where bytes of no frame are split is no matter: runs of them are one piece here.
    const auto take = [&](const CStreamFramer::Piece& p) {
        if (p.kind == kNone && !pieces.empty() && pieces.back().first == kNone) {
            pieces.back().second += p.bytes;
        } else {
            pieces.emplace_back(p.kind, std::string(p.bytes));
        }
        shown += p.bytes.substr(p.shownBefore);
    };
    CStreamFramer::Piece piece;
    std::size_t at = 0;
    Cutting sizes = cutting;
    sizes.push_back(stream.size());
    for (const std::size_t size : sizes) {
        if (at >= stream.size()) {
            break;
        }
        framer.Append(std::string_view(stream).substr(at, size));
        at += size;
        while (framer.Next(piece)) {
            take(piece);
        }
        EXPECT_LE(framer.KeptByteCount(), CStreamFramer::kWindow);
    }
    while (settle && framer.Settle(piece)) {
        take(piece);
    }
    while (framer.Finish(piece)) {
        take(piece);
    }
    EXPECT_EQ(stream, shown) << "bytes lost or shown twice";
    return pieces;
}

std::string Frame(const std::string& id, const std::string& body, bool withEof = true) {
    return InboundFrame(id, 0x31, body, "07", "123", withEof);
}

// A body of n bytes: a time stamp, a record, filler.
std::string Body(std::size_t n) {
    std::string body = "1700000000\t7\t#1A#5";
    body.resize(n - 1, '0');
    return body + "\t";
}

// The valid frames, SOF through CHECKSUM: whether the byte behind one goes
// with it as its EOF may depend on the cutting, the frames may not.
std::vector<std::string> Frames(const Pieces& pieces) {
    std::vector<std::string> frames;
    for (const auto& [kind, bytes] : pieces) {
        if (kind == kFrame) {
            frames.push_back(bytes.substr(0, 20 + std::stoul(bytes.substr(15, 4))));
        }
    }
    return frames;
}

TEST(StreamFramer, FramesDoNotDependOnTheCutting) {
    const std::string largest = Frame("RTU00001", Body(236), false);
    ASSERT_EQ(256u, largest.size());
    const std::string small = Frame("RTU00002", Body(20));
    // A zero byte: no frame begins before it, so the framer is out of step.
    const std::string junk("ju\0nk", 5);
    // A frame whose body holds a whole valid frame: out of step the inner
    // one, whose checksum comes first, is taken.
    const std::string inner = Frame("RTU00004", Body(19), false);
    const std::string outer = Frame("RTU00003", "1700000000\t7\t" + inner + "\t");
    const std::string tooLong = MakeFrame("RTU00009", 0x31, std::string(300, '7'), {.len = "0999"});
    const struct {
        const char* name;
        std::string stream;
        Pieces pieces;  // the stream in one receive
    } cases[] = {
        {"the largest frame, no EOF, opening the stream", largest, {{kFrame, largest}}},
        // It needs a whole receive area behind the EOF byte, which stays kept.
        {"the largest frame behind a frame's EOF",
         small + largest + small,
         {{kFrame, small}, {kFrame, largest}, {kFrame, small}}},
        {"the largest frame behind junk",
         small + junk + largest,
         {{kFrame, small}, {kNone, junk}, {kFrame, largest}}},
        {"a frame inside a frame's body behind junk",
         small + junk + outer + small,
         {{kFrame, small},
          {kNone, junk + outer.substr(0, 32)},
          {kFrame, inner + "\t"},
          {kNone, outer.substr(33 + inner.size())},
          {kFrame, small}}},
        // LEN 0999 cannot fit one receive: 19 bytes of header are a bad
        // frame, and the frame behind it is found.
        {"a header whose frame cannot fit 256 bytes",
         tooLong + small,
         {{kBad, tooLong.substr(0, 19)}, {kNone, tooLong.substr(19)}, {kFrame, small}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t total = c.stream.size();
        const Pieces whole = Cut(c.stream, Cutting(total / 256 + 1, 256));
        EXPECT_EQ(c.pieces, whole);
        EXPECT_EQ(Frames(whole), Frames(Cut(c.stream, Cutting(total, 1)))) << "byte by byte";
        for (const std::size_t piece : {7u, 60u, 255u}) {
            EXPECT_EQ(Frames(whole), Frames(Cut(c.stream, Cutting(total / piece + 1, piece))))
                << "pieces of " << piece;
        }
    }
}

// Right behind a frame, a frame at its EOF byte and one behind it can end on
// the same checksum (their sums differ by an SOF of 0x80, which bit 7 hides);
// the one behind the EOF byte is the frame.
TEST(StreamFramer, TwoFramesEndingOnOneChecksumBehindAFrameTakeTheOneBehindTheEof) {
    const std::string first = Frame("RTU00001", Body(20));
    std::string second =
        "\x80RTU00002\x31"
        "07121+00a";
    second.push_back(FrameChecksum(second, second.size()));
    second.push_back('\x0A');
    const std::string stream = first + second;
    for (const Cutting& cutting : {Cutting{}, Cutting{first.size()}, Cutting(stream.size(), 1)}) {
        EXPECT_EQ((std::vector<std::string>{first.substr(0, first.size() - 1),
                                            second.substr(0, second.size() - 1)}),
                  Frames(Cut(stream, cutting)));
    }
}

// Where a receive begins out of step, it is judged on its own as the receiver
// judges one; a frame with a LEN of digit form still comes first.
TEST(StreamFramer, AReceiveOutOfStepIsJudgedOnItsOwn) {
    const std::string valid = Frame("RTU00001", Body(20));
    const std::string lenient = MakeFrame("RTU00002", 0x31, Body(11), {.len = "11ab"});
    const std::string junk("\x0BRT\0U0", 6);
    // Each in its own receive: the lenient frame is taken behind junk.
    Pieces pieces = Cut(valid + junk + lenient, {valid.size(), junk.size()}, true);
    EXPECT_EQ((Pieces{{kFrame, valid}, {kNone, junk}, {kFrame, lenient}}), pieces);
    // In one receive with the junk it is junk too.
    pieces = Cut(valid + junk + lenient, {valid.size()}, true);
    EXPECT_EQ((Pieces{{kFrame, valid}, {kNone, junk + lenient}}), pieces);
    // A receive judged on its own with a wrong checksum is a bad frame.
    std::string badLenient = lenient;
    badLenient[badLenient.size() - 2] ^= 1;
    pieces = Cut(valid + junk + badLenient + valid, {valid.size(), junk.size(), badLenient.size()});
    EXPECT_EQ((Pieces{{kFrame, valid}, {kNone, junk}, {kBad, badLenient}, {kFrame, valid}}),
              pieces);
}

// Opening bytes and bad frames wait for a frame begun inside them only until
// Settle.
TEST(StreamFramer, SettleHandsOutWhatWaitsOnlyForAFrameBegunInside) {
    const std::string valid = Frame("RTU00001", Body(20));
    std::string bad = valid;
    bad[bad.size() - 2] ^= 1;
    CStreamFramer framer;
    CStreamFramer::Piece piece;
    framer.Append(valid + bad);
    ASSERT_TRUE(framer.Next(piece));
    EXPECT_EQ(kFrame, piece.kind);
    EXPECT_FALSE(framer.Next(piece));
    EXPECT_TRUE(framer.Unsettled());
    ASSERT_TRUE(framer.Settle(piece));
    EXPECT_EQ(kBad, piece.kind);
    EXPECT_EQ(bad, piece.bytes);
    EXPECT_FALSE(framer.Settle(piece));
    EXPECT_FALSE(framer.Unsettled());

    // A frame still coming is not given up.
    framer.Append(valid.substr(0, 30));
    EXPECT_FALSE(framer.Next(piece));
    EXPECT_FALSE(framer.Unsettled());
    EXPECT_FALSE(framer.Settle(piece));
    framer.Append(valid.substr(30));
    ASSERT_TRUE(framer.Next(piece));
    EXPECT_EQ(kFrame, piece.kind);
    EXPECT_EQ(valid, piece.bytes);
}

// A header with a negative LEN: a bad frame of its receive when it begins one
// (up to a zero byte, or to a valid frame behind its header), bytes of no
// frame elsewhere; what follows is framed as ever.
TEST(StreamFramer, ANegativeLenEndsItsPieceWhereTheRulesSay) {
    const std::string valid = Frame("RTU00001", Body(20));
    const std::string next = Frame("RTU00002", Body(21));
    const std::string neg = MakeFrame("RTU00005", 0x31, "abc", {.len = "-003"});
    const std::string zeroInside = neg.substr(0, 19) + std::string("ab\0cd", 5);
    const struct {
        const char* name;
        std::string stream;
        Cutting receives;
        Pieces pieces;
    } cases[] = {
        {"behind a frame in the same receive",
         valid + neg + next,
         {valid.size() + neg.size()},
         {{kFrame, valid}, {kNone, neg}, {kFrame, next}}},
        {"a zero byte inside its receive",
         zeroInside + next,
         {zeroInside.size()},
         {{kBad, neg.substr(0, 19) + "ab"}, {kNone, std::string("\0cd", 3)}, {kFrame, next}}},
        {"the receive after it", neg + next, {neg.size()}, {{kBad, neg}, {kFrame, next}}},
        {"a valid frame behind its header in its receive",
         valid + neg + next,
         {valid.size()},
         {{kFrame, valid}, {kBad, neg}, {kFrame, next}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pieces, Cut(c.stream, c.receives));
    }
}

// Bytes that wait only on a frame that never comes whole give way at the
// quiet time; a kept byte is never joined to a receive that begins with the
// start byte to make a header.
TEST(StreamFramer, TheQuietTimeAndAReceiveBeginningAFrameFreeWhatWaits) {
    const std::string valid = Frame("RTU00001", Body(20));
    const std::string lax = MakeFrame("RTU00002", 0x31, Body(19), {.len = "+019"});
    const std::string next = Frame("RTU00003", Body(21));
    std::string bad = Frame("RTU0000E", Body(19));
    bad[bad.size() - 2] ^= 1;
    for (const std::string& junk : {std::string("\x0B"), std::string("XYZ")}) {
        SCOPED_TRACE(junk);
        // Before the quiet time the lax frame waits on a frame begun in the
        // junk; at it, it is handed out.
        EXPECT_EQ((Pieces{{kFrame, valid}, {kNone, junk}, {kFrame, lax}}),
                  Cut(valid + junk + lax, {valid.size(), junk.size()}, true));
    }
    EXPECT_EQ((Pieces{{kNone, "\x0B"}, {kBad, bad}}), Cut("\x0B" + bad, {1}));
    EXPECT_EQ((Pieces{{kNone, "\x0BRTU"}, {kFrame, valid}}), Cut("\x0BRTU" + valid, {4}));
}

// Receives with quiet times between them ("" marks one), then the end.
Pieces Replay(const std::vector<std::string>& steps) {
    CStreamFramer framer;
    Pieces pieces;
    CStreamFramer::Piece piece;
    for (const std::string& step : steps) {
        if (!step.empty()) {
            framer.Append(step);
        }
        while (step.empty() ? framer.Settle(piece) : framer.Next(piece)) {
            pieces.emplace_back(piece.kind, std::string(piece.bytes));
        }
    }
    while (framer.Finish(piece)) {
        pieces.emplace_back(piece.kind, std::string(piece.bytes));
    }
    return pieces;
}

// A frame cut over receives, its start inside bytes that are a bad frame (a
// receive judged on its own out of step, or a cut frame in step), still comes
// whole when the quiet time falls before its rest: the bad frame's bytes do not
// take its start with them. Both were cuttings of a junk load on the program.
// Nor does a bad receive giving way so take a valid frame behind it.
TEST(StreamFramer, AQuietTimeBeforeTheRestOfACutFrameLosesNoFrame) {
    const std::string valid = Frame("RTU00001", Body(20));
    const std::string cut = Frame("RTU00002", Body(27));
    std::string junk = Frame("JUNK0001", Body(21));
    junk.resize(junk.size() - 2);  // no checksum: the next frame's SOF falls there
    const std::string longer = Frame("RTU00005", Body(200));
    FrameFields wrongChecksum;
    wrongChecksum.badChecksum = true;
    const std::string bad = MakeFrame("JUNK0002", 0x31, Body(21), wrongChecksum);
    const std::string behind = Frame("RTU00003", Body(22));
    const std::string lax = MakeFrame("RTU00004", 0x31, Body(40), {.len = "+040"});
    const auto sent = [](const std::string& f) { return f.substr(0, f.size() - 1); };
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> frames;  // SOF through CHECKSUM
    } cases[] = {
        {"out of step, its second receive a bad frame on its own",
         {valid + "\r\nCONNECT 9600\r\n" + cut.substr(0, 13), cut.substr(13, 25), "",
          cut.substr(38)},
         {sent(valid), sent(cut)}},
        {"in step, begun at a cut frame's checksum",
         {valid + junk + cut.substr(0, 40), "", cut.substr(40)},
         {sent(valid), sent(cut)}},
        {"in step, its header not whole at the quiet time",
         {valid + junk.substr(0, 30), cut.substr(0, 13), "", cut.substr(13)},
         {sent(valid), sent(cut)}},
        // The bad receive gives way to the next receive's own frame: the
        // frame behind the bad one, whose checksum comes first, is not
        // handed out as bytes of no frame before that.
        {"out of step, a valid frame behind a bad receive that gives way",
         {valid + "\r\nCONNECT 9600\r\n" + longer.substr(0, 25), bad + behind, lax, ""},
         {sent(valid), sent(behind), sent(lax)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frames, Frames(Replay(c.steps)));
    }
}

}  // namespace
}  // namespace stowline::testing
