// Data bodies into reading lines and recorder calls.
#include <string>
#include <vector>

#include "tests/protocol/protocol_fixture.h"

namespace stowline::testing {
namespace {

using Call = FakeRecordSink::Call;
using Lines = std::vector<std::string>;

class DecodeTest : public ProtocolTest {
  protected:
    Lines Decode(const std::string& body) {
        sink.calls.clear();
        sink.BeginFrame();
        monitor.DecodeDataBody("RTU00001", body);
        sink.EndFrame();
        return sink.Lines();
    }
    // Lines of a one-record body.
    Lines Record(const std::string& record) { return Decode("1700000000\t7\t" + record); }
};

TEST_F(DecodeTest, ExampleBodyCombinedGivesOneCallPerSlotNotSkipped) {
    options.bySensors = 0;
    Decode(kExampleBody);
    const Lines both = {"RTU00001_A_1,1700000000000,23.5\n", "RTU00001_A_2,1700000000000,45.2\n"};
    std::vector<Call> expected = {{"RTU00001", both, 0, 0, 0, 2}};
    for (int slot = 2; slot < 8; ++slot) {  // slot index 1 is skipped by its flag
        expected.push_back({"RTU00001", {}, 0, slot, 0, 0});
    }
    EXPECT_EQ(expected, sink.calls);
}

TEST_F(DecodeTest, ExampleBodyBySensorGivesOneCallPerReading) {
    options.bySensors = 1;
    Decode(kExampleBody);
    const std::vector<Call> expected = {
        {"RTU00001", {"RTU00001_A_1,1700000000000,23.5\n"}, 1, 0, 0, 1},
        {"RTU00001", {"RTU00001_A_2,1700000000000,45.2\n"}, 1, 0, 1, 1}};
    EXPECT_EQ(expected, sink.calls);
}

TEST_F(DecodeTest, TimeStampIsSecondsBelowTheLimitAndMillisecondsFromIt) {
    struct Case {
        const char* stamp;
        int unixFormat;
        const char* text;
    };
    const Case cases[] = {
        {"1700000000", 1, "1700000000000"},
        {"1700000000000", 1, "1700000000000"},
        {"9627299999", 1, "9627299999000"},
        {"9627300000", 1, "9627300000"},
        {"1700000000", 0, "2023-11-14 22:13:20.0"},
        {"1700000000123", 0, "2023-11-14 22:13:20.123"},
        {"  +42xyz", 1, "42000"},
        {"-5", 1, "-5000"},
        // Seconds that far back stop at the 64-bit limit instead of wrapping.
        {"-9223372036854775", 1, "-9223372036854775000"},
        {"-9223372036854776", 1, "-9223372036854775808"},
        {"-9300000000000000", 1, "-9223372036854775808"},
        {"-99999999999999999999", 1, "-9223372036854775808"},
        {"stamp", 1, "0"},
        {"", 0, "1970-1-1 0:0:0.0"},
    };
    for (const Case& c : cases) {
        options.unixFormat = c.unixFormat;
        const Lines lines = Decode(std::string(c.stamp) + "\t7\t#1A#5\t");
        ASSERT_EQ(1u, lines.size()) << c.stamp;
        EXPECT_EQ(std::string("RTU00001_A_1,") + c.text + ",5\n", lines[0]) << c.stamp;
    }
}

TEST_F(DecodeTest, ValuesOfARecord) {
    std::string thirty = "#1A#";
    Lines capped;
    for (int i = 1; i <= 30; ++i) {
        thirty += i > 1 ? "," : "";
        thirty += std::to_string(i);
        if (i <= 24) {
            capped.push_back("RTU00001_A_" + std::to_string(i) + ",1700000000000," +
                             std::to_string(i) + "\n");
        }
    }
    struct Case {
        std::string record;
        Lines lines;
    };
    const Case cases[] = {
        {"#1A#23.5,\t", {"RTU00001_A_1,1700000000000,23.5\n"}},
        {"#1A#,5\t", {"RTU00001_A_1,1700000000000,\n", "RTU00001_A_2,1700000000000,5\n"}},
        {thirty + "\t", capped},
        {"#1A#23.5,45.2", {}},  // no closing TAB: not a field
        {"#1A#\t", {}},         // flag set but no values
        {"#1A\t", {}},
        {"#1\t", {}},  // too short for a sensor code
        {"\t", {}},
        {"#0A#1,2\t", {}},  // presence flag 0x30
        {"x0\t", {}},
        {"#\x01\xFF#v\xE9\t", {"RTU00001_\xFF_1,1700000000000,v\xE9\n"}},
        {"#1B#1,2\t#1C#3\t",
         {"RTU00001_B_1,1700000000000,1\n", "RTU00001_B_2,1700000000000,2\n",
          "RTU00001_C_1,1700000000000,3\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.lines, Record(c.record)) << c.record;
    }
}

// Only a field holding a quote, comma, CR or LF is quoted (RFC 4180); every
// other line keeps its bytes.
TEST_F(DecodeTest, FieldsThatWouldBreakTheCsvAreQuoted) {
    struct Case {
        std::string id;
        std::string record;
        std::string line;
    };
    const Case cases[] = {
        {"RTU00001", "#1A#12.5\t", "RTU00001_A_1,1700000000000,12.5\n"},
        {"RTU00001", "#1A#a\"b\t", "RTU00001_A_1,1700000000000,\"a\"\"b\"\n"},
        {"RTU00001", "#1A#\"\t", "RTU00001_A_1,1700000000000,\"\"\"\"\n"},
        {"RTU00001", "#1A#x\ny\t", "RTU00001_A_1,1700000000000,\"x\ny\"\n"},
        {"RTU00001", "#1A#p\rq\t", "RTU00001_A_1,1700000000000,\"p\rq\"\n"},
        {"RTU00001", "#1,#7\t", "\"RTU00001_,_1\",1700000000000,7\n"},
        {"RTU00001", "#1\"#7\t", "\"RTU00001_\"\"_1\",1700000000000,7\n"},
        {"GW,00001", "#1A#7\t", "\"GW,00001_A_1\",1700000000000,7\n"},
        {"RTU00001", "#1A#'quoted' \\ ;\t", "RTU00001_A_1,1700000000000,'quoted' \\ ;\n"},
    };
    for (const Case& c : cases) {
        sink.calls.clear();
        sink.BeginFrame();
        monitor.DecodeDataBody(c.id, "1700000000\t7\t" + c.record);
        sink.EndFrame();
        EXPECT_EQ(Lines{c.line}, sink.Lines()) << c.record;
    }
}

TEST_F(DecodeTest, EmptyBodiesAndSkippedSlots) {
    options.bySensors = 0;
    Decode("");
    ASSERT_EQ(8u, sink.calls.size());
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ((Call{"RTU00001", {}, 0, slot, 0, 0}), sink.calls[slot]);
    }
    std::string allSkipped = "1700000000\t7\t";
    for (int i = 0; i < 8; ++i)
        allSkipped += "#0A#1\t";
    Decode(allSkipped);
    EXPECT_TRUE(sink.calls.empty());

    options.bySensors = 1;
    Decode("");
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(DecodeTest, FieldsAfterTheEighthRecordAreIgnored) {
    options.bySensors = 0;
    std::string body = "1700000000\t7\t";
    for (int i = 1; i <= 9; ++i)
        body += "#1" + std::string(1, static_cast<char>('A' + i - 1)) + "#v\t";
    const Lines lines = Decode(body);
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ("RTU00001_H_1,1700000000000,v\n", lines.back());
    EXPECT_EQ(8u, sink.calls.size());
}

TEST_F(DecodeTest, RecordingModeOtherThanZeroOrOneRecordsNothing) {
    for (const int mode : {2, -1, 100}) {
        options.bySensors = mode;
        Decode(kExampleBody);
        EXPECT_TRUE(sink.calls.empty()) << mode;
    }
}

TEST_F(DecodeTest, RecorderFailureDropsTheRestOfTheFrameOnly) {
    const std::string twoRecords = "1700000000\t7\t#1A#1,2\t#1B#3\t";
    options.bySensors = 1;
    sink.failOnCall = 1;
    Decode(twoRecords);
    EXPECT_EQ(1u, sink.calls.size());

    options.bySensors = 0;
    sink.failOnCall = 1;
    Decode(twoRecords);
    EXPECT_EQ(1u, sink.calls.size());

    // Through the frame path the bracket is still closed, and the next frame is recorded.
    sink = FakeRecordSink{};
    sink.failOnCall = 1;
    Register(1);
    Receive(1, InboundFrame("RTU00001", 0x31, twoRecords));
    EXPECT_EQ(1, sink.begins);
    EXPECT_EQ(1, sink.ends);
    sink.failOnCall = 0;
    Receive(1, InboundFrame("RTU00001", 0x31, twoRecords));
    EXPECT_EQ(1u + 8u, sink.calls.size());
    EXPECT_EQ(0, sink.nestingErrors);
}

// In a batch the frames are counted at its end, in order, each as the sink
// says its lines went: a frame whose file failed counts as a file error with
// no readings, the others as they were decoded.
TEST_F(DecodeTest, FramesOfABatchAreCountedAtItsEndWithTheirFilesResult) {
    options.bySensors = 0;
    Register(1, "RTU00001");
    Register(2, "RTU00002");
    sink.batchFailed = {false, true, false};
    monitor.BeginBatch();
    monitor.BeginBatch();  // nested: the outer end counts
    Receive(1, InboundFrame("RTU00001", 0x31, kExampleBody) +
                   InboundFrame("RTU00001", 0x31, kExampleBody));
    monitor.EndBatch();
    Receive(2, InboundFrame("RTU00002", 0x31, kExampleBody));
    ASSERT_EQ(link.counted.size(), 0u);
    monitor.EndBatch();
    ASSERT_EQ(link.counted.size(), 3u);
    const int ids[] = {1, 1, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(link.counted[i].connectionId, ids[i]);
        EXPECT_TRUE(link.counted[i].tally.valid);
        EXPECT_EQ(link.counted[i].tally.fileError, i == 1);
        EXPECT_EQ(link.counted[i].tally.readings, i == 1 ? 0 : 2);
    }
    // Outside a batch each frame is counted at once.
    Receive(1, InboundFrame("RTU00001", 0x31, kExampleBody));
    EXPECT_EQ(link.counted.size(), 4u);
}

}  // namespace
}  // namespace stowline::testing
