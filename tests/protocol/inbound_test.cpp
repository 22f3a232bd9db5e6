// Received frames: trace, command label, first-frame handling and the checksum test.
#include <string>
#include <vector>

#include "tests/protocol/protocol_fixture.h"

namespace stowline::testing {
namespace {

// The 56-byte RDataAuto frame: SOF 0B, RTU00001, CMD 31, M 07, S 123, LEN 0035.
const std::string kRDataAuto = InboundFrame("RTU00001", 0x31, kExampleBody);

const std::string kRDataAutoTrace =
    "0B525455303030303131303731323330303335313730303030303030300937092331412332332E352C34352E32"
    "0923304223312C3209E10A\r\n"
    "SOF:0B, ID:5254553030303031, CMD:31, M-COUNTER:3037, S-COUNTER:313233, LEN:30303335\r\n"
    "BODY:313730303030303030300937092331412332332E352C34352E320923304223312C3209, CHECKSUM:E1, "
    "EOF:0A\r\n\r\n";

const std::string kTimeSyncTrace =
    "0B52545530303030312C3031303031313137303030303030303009AC0A\r\n"
    "SOF:0B, ID:5254553030303031, CMD:2C, M-COUNTER:3031, LEN:30303131\r\n"
    "BODY:3137303030303030303009, CHECKSUM:AC, EOF:0A\r\n\r\n";

const std::string kTimeSyncFrame(
    "\x0B\x52\x54\x55\x30\x30\x30\x30\x31\x2C\x30\x31\x30\x30\x31\x31"
    "\x31\x37\x30\x30\x30\x30\x30\x30\x30\x30\x09\xAC\x0A",
    29);

std::string WithByte(std::string frame, std::size_t at, char value) {
    frame[at] = value;
    return frame;
}

using InboundTest = ProtocolTest;

TEST_F(InboundTest, FirstRDataAutoFrameIsTracedRegisteredAnsweredAndRecorded) {
    std::vector<std::string> order;
    view.log = &order;
    link.log = &order;
    ASSERT_EQ(56u, kRDataAuto.size());
    Receive(1, kRDataAuto);

    EXPECT_EQ(kRDataAuto + "\r\n", view.Text(kRecvAsciiBox));
    EXPECT_EQ(kRDataAutoTrace, view.Text(kRecvHexBox));
    EXPECT_EQ("RDataAuto", view.labels[kReceivedCommandLabel]);

    EXPECT_EQ("RTU00001", link.ids[1]);
    EXPECT_EQ(std::vector<std::string>{"RTU00001"}, view.rtuItems);
    EXPECT_EQ("RTU00001", link.labels[0]);
    ASSERT_EQ(1u, link.sent.size());
    EXPECT_EQ(1, link.sent[0].connectionId);
    EXPECT_EQ(kTimeSyncFrame, link.sent[0].bytes);
    EXPECT_EQ(kTimeSyncTrace, view.Text(kSentHexBox));
    EXPECT_EQ(kTimeSyncFrame + "\r\n", view.Text(kSentAsciiBox));
    // The reply does not wait for the lists.
    EXPECT_EQ((std::vector<std::string>{"SetGatewayId", "ShowGatewayLabel", "Send", "AppendRtuItem",
                                        "RefreshControls", "SentTrace"}),
              order);
    ASSERT_EQ(1u, view.refreshes.size());
    EXPECT_EQ((std::array<int, 3>{4, 0, 0}), view.refreshes[0]);

    EXPECT_EQ(1, sink.begins);
    EXPECT_EQ(1, sink.ends);
    EXPECT_EQ(0, sink.nestingErrors);
    EXPECT_EQ((std::vector<std::string>{"RTU00001_A_1,1700000000000,23.5\n",
                                        "RTU00001_A_2,1700000000000,45.2\n"}),
              sink.Lines());
}

TEST_F(InboundTest, WrongChecksumIsTracedAndRegisteredAtTheQuietTimeButNotRecorded) {
    const std::string bad = WithByte(kRDataAuto, 54, '\xE2');
    Receive(1, bad);
    // A valid frame begun inside it could still take its place.
    EXPECT_TRUE(view.Text(kRecvHexBox).empty());
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(monitor.WaitsForQuiet(1));
    monitor.ConnectionQuiet(1);
    EXPECT_FALSE(monitor.WaitsForQuiet(1));
    std::string trace = kRDataAutoTrace;
    trace.replace(trace.find("E10A\r\n"), 4, "E20A");
    trace.replace(trace.find("CHECKSUM:E1"), 11, "CHECKSUM:E2");
    EXPECT_EQ(trace, view.Text(kRecvHexBox));
    EXPECT_EQ("RDataAuto", view.labels[kReceivedCommandLabel]);
    EXPECT_EQ("RTU00001", link.ids[1]);
    EXPECT_EQ(1u, link.sent.size());
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(0, sink.begins);
}

// First bytes whose text ends after the SOF (a zero byte follows) register an
// empty ID at the quiet time; the next frame registers its own ID even with a
// wrong checksum, as any frame does while the stored ID is empty.
TEST_F(InboundTest, EmptyIdIsRegisteredAgainByAFrameWithAWrongChecksum) {
    Receive(1, std::string("\x0B\0", 2));
    monitor.ConnectionQuiet(1);
    ASSERT_EQ(1u, link.sent.size());
    EXPECT_TRUE(link.ids[1].empty());
    Receive(1, WithByte(kRDataAuto, 54, '\xE2'));
    monitor.ConnectionQuiet(1);
    EXPECT_EQ("RTU00001", link.ids[1]);
    ASSERT_EQ(2u, link.sent.size());
    EXPECT_EQ("RTU00001", link.sent[1].bytes.substr(1, 8));
    EXPECT_EQ(0, sink.begins);
    Receive(1, WithByte(kRDataAuto, 54, '\xE2'));  // registered now: nothing more is sent
    monitor.ConnectionQuiet(1);
    EXPECT_EQ(2u, link.sent.size());
}

TEST_F(InboundTest, ChecksumDecidesValidityWhateverSofAndEof) {
    const std::string empty = InboundFrame("RTU00001", 0x31, "");
    struct Case {
        const char* name;
        std::string bytes;
        bool recorded;
    };
    const Case cases[] = {
        {"example", kRDataAuto, true},
        {"no EOF", kRDataAuto.substr(0, 55), true},
        {"EOF is a zero byte", WithByte(kRDataAuto, 55, '\0'), true},
        {"other SOF and EOF", WithByte(WithByte(kRDataAuto, 0, '\x7F'), 55, '\xFF'), true},
        {"LEN 0000, empty body", empty, true},
        {"M-COUNTER changed", WithByte(kRDataAuto, 11, '8'), false},
        {"S-COUNTER changed", WithByte(kRDataAuto, 14, '4'), false},
        {"zero byte in the body", WithByte(kRDataAuto, 30, '\0'), false},
        {"LEN larger than received", WithByte(kRDataAuto, 17, '9'), false},
        {"LEN smaller than the body", WithByte(kRDataAuto, 18, '4'), false},
        {"cut before CHECKSUM", kRDataAuto.substr(0, 54), false},
        {"header only", kRDataAuto.substr(0, 19), false},
    };
    Register(1);
    for (const Case& c : cases) {
        sink.begins = 0;
        Receive(1, c.bytes);
        monitor.ConnectionClosed(1);  // nothing kept between cases
        EXPECT_EQ(c.recorded ? 1 : 0, sink.begins) << c.name;
    }
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(InboundTest, LenThatIsNotANumberMeansAnEmptyBody) {
    // LEN "abcd" reads as 0: CHECKSUM is byte 19 and covers ID through LEN.
    FrameFields fields;
    fields.len = "abcd";
    const std::string frame = MakeFrame("RTU00001", 0x31, "", fields);
    Register(1);
    options.bySensors = 0;
    Receive(1, frame);
    EXPECT_EQ(1, sink.begins);
    EXPECT_EQ(8u, sink.calls.size());  // one empty call per record slot
    EXPECT_TRUE(sink.Lines().empty());
}

// A frame holds no zero byte before its EOF: the bytes up to the zero, and
// behind it those where no frame can begin, make no frame and are traced at
// once, the HEX line showing the zero; the rest waits for what follows.
TEST_F(InboundTest, ZeroByteInsideAFrameMakesItsBytesNoFrame) {
    Register(1);
    const std::string cut = WithByte(kRDataAuto, 30, '\0');
    Receive(1, cut);
    const std::string& ascii = view.Text(kRecvAsciiBox);
    EXPECT_EQ(0u, ascii.find(cut.substr(0, 30) + cut.substr(31, 2))) << ascii;
    EXPECT_EQ(55u, ascii.size() - 2 + monitor.KeptByteCount(1));
    const std::string& hex = view.Text(kRecvHexBox);
    EXPECT_EQ(0u, hex.find("0B52545530303030313130373132333030333531373030303030303030090009"))
        << hex;
    EXPECT_EQ(std::string::npos, hex.find("SOF:"));
    EXPECT_EQ(0, sink.begins);
}

TEST_F(InboundTest, EofZeroIsValidAndItsTraceEndsBeforeIt) {
    Register(1);
    Receive(1, WithByte(kRDataAuto, 55, '\0'));
    EXPECT_EQ(kRDataAuto.substr(0, 55) + "\r\n", view.Text(kRecvAsciiBox));
    EXPECT_NE(std::string::npos, view.Text(kRecvHexBox).find(", CHECKSUM:E1, EOF:\r\n\r\n"));
    EXPECT_EQ(1, sink.begins);
}

// A negative LEN gives a frame no length: its bytes make no frame, and as for
// such a frame, there is no command label and no registration, and its header
// line is the last line of the HEX box.
TEST_F(InboundTest, NegativeLenMakesNoFrameAndNoRegistration) {
    std::string frame = kRDataAuto;
    frame.replace(15, 4, "-001");
    view.labels[kReceivedCommandLabel] = "before";
    Receive(1, frame);
    // A valid frame could still begin inside it, until the quiet time.
    EXPECT_EQ(std::string::npos, view.Text(kRecvHexBox).find("SOF:"));
    monitor.ConnectionQuiet(1);
    const std::string hex = view.Text(kRecvHexBox);
    const std::string header =
        "SOF:0B, ID:5254553030303031, CMD:31, M-COUNTER:3037, S-COUNTER:313233, LEN:2D303031\r\n";
    ASSERT_GE(hex.size(), header.size()) << hex;
    EXPECT_EQ(header, hex.substr(hex.size() - header.size())) << hex;
    EXPECT_EQ(std::string::npos, hex.find("BODY:"));
    EXPECT_EQ(frame + "\r\n", view.Text(kRecvAsciiBox));
    EXPECT_EQ("before", view.labels[kReceivedCommandLabel]);
    EXPECT_TRUE(link.ids[1].empty());
    EXPECT_TRUE(view.rtuItems.empty());
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(0, sink.begins);

    Receive(2, kRDataAuto);  // the next frame is processed normally
    EXPECT_EQ(1, sink.begins);
    EXPECT_EQ("RDataAuto", view.labels[kReceivedCommandLabel]);
    Receive(1, kRDataAuto);  // and found behind the bytes of no frame
    EXPECT_EQ(2, sink.begins);
}

// Behind a frame too, a receive whose LEN is negative is dropped after its
// header line; a valid frame in the same receive behind it is still recorded.
TEST_F(InboundTest, NegativeLenReceiveBehindAFrameShowsItsHeaderLineLast) {
    std::string negative = kRDataAuto;
    negative.replace(15, 4, "-001");
    const std::string header =
        "SOF:0B, ID:5254553030303031, CMD:31, M-COUNTER:3037, S-COUNTER:313233, LEN:2D303031\r\n";
    struct Case {
        const char* name;
        std::string receive;
        int recorded;  // frames recorded from that receive
    };
    for (const Case& c : {Case{"alone in its receive", negative, 0},
                          Case{"a valid frame behind it", negative + kRDataAuto, 1}}) {
        SCOPED_TRACE(c.name);
        view = FakeMonitorView{};
        const int connection = c.recorded + 1;  // a connection of its own each
        Register(connection);
        Receive(connection, kRDataAuto);
        const int before = sink.begins;
        Receive(connection, c.receive);
        monitor.ConnectionQuiet(connection);
        EXPECT_EQ(sink.begins, before + c.recorded);
        const std::string hex = view.Text(kRecvHexBox);
        if (c.recorded == 0) {
            ASSERT_GE(hex.size(), header.size()) << hex;
            EXPECT_EQ(header, hex.substr(hex.size() - header.size())) << hex;
        } else {
            EXPECT_NE(std::string::npos, hex.find(header + "0B")) << hex;
        }
        Receive(connection, kRDataAuto);  // the next frame is processed normally
        EXPECT_EQ(sink.begins, before + c.recorded + 1);
    }
}

TEST_F(InboundTest, EmptyFrameShowsLabelsOnlyAndRegistersAnEmptyId) {
    const std::string emptyTrace =
        "\r\nSOF:, ID:, CMD:, M-COUNTER:, S-COUNTER:, LEN:\r\nBODY:, CHECKSUM:, EOF:\r\n\r\n";
    view.labels[kReceivedCommandLabel] = "before";
    monitor.ProcessReceivedFrame(1, nullptr, 0);
    EXPECT_EQ("\r\n", view.Text(kRecvAsciiBox));
    EXPECT_EQ(emptyTrace, view.Text(kRecvHexBox));
    EXPECT_EQ("before", view.labels[kReceivedCommandLabel]);
    EXPECT_EQ(std::vector<std::string>{""}, view.rtuItems);

    // A free label counts as showing the empty ID: the time-sync frame goes out
    // with eight zero ID bytes, and its trace shows the SOF byte only.
    ASSERT_EQ(1u, link.sent.size());
    EXPECT_EQ(29u, link.sent[0].bytes.size());
    EXPECT_EQ(std::string(8, '\0'), link.sent[0].bytes.substr(1, 8));
    EXPECT_EQ("0B\r\nSOF:0B, ID:, CMD:, M-COUNTER:, LEN:\r\nBODY:, CHECKSUM:, EOF:\r\n\r\n",
              view.Text(kSentHexBox));
    EXPECT_EQ("\x0B\r\n", view.Text(kSentAsciiBox));
    EXPECT_EQ(0, sink.begins);

    // A zero byte is no frame, traced on its own, and too short to register.
    Receive(1, std::string("\0abc", 4));
    EXPECT_EQ(emptyTrace + "00\r\n\r\n", view.Text(kRecvHexBox));
    EXPECT_EQ(std::vector<std::string>{""}, view.rtuItems);
    EXPECT_EQ(1u, link.sent.size());
}

TEST_F(InboundTest, SecondFrameOnAConnectionSkipsRegistration) {
    Receive(1, kRDataAuto);
    Receive(1, InboundFrame("OTHER001", 0x2C, kExampleBody));
    EXPECT_EQ("RTU00001", link.ids[1]);
    EXPECT_EQ(1u, view.rtuItems.size());
    EXPECT_EQ(1u, link.sent.size());
    EXPECT_EQ("WSetTime", view.labels[kReceivedCommandLabel]);
    // Readings carry the ID of their own frame, not the stored one.
    EXPECT_EQ("OTHER001_A_1,1700000000000,23.5\n", sink.Lines().at(2));
}

TEST_F(InboundTest, UnknownCommandLeavesTheLabel) {
    Register(1);
    Receive(1, InboundFrame("RTU00001", 0x10, kExampleBody));
    EXPECT_EQ("WReboot", view.labels[kReceivedCommandLabel]);
    Receive(1, InboundFrame("RTU00001", 0x99, kExampleBody));
    EXPECT_EQ("WReboot", view.labels[kReceivedCommandLabel]);
    EXPECT_EQ(2, sink.begins);  // processed like any other frame
}

TEST_F(InboundTest, SeventhGatewayIsListedButNeitherShownNorSynchronised) {
    for (int c = 1; c <= 6; ++c) {
        Receive(c, InboundFrame("RTU0000" + std::to_string(c), 0x31, kExampleBody));
    }
    ASSERT_EQ(6u, link.sent.size());
    Receive(7, InboundFrame("RTU00007", 0x31, kExampleBody));
    EXPECT_EQ("RTU00007", link.ids[7]);
    EXPECT_EQ("RTU00007", view.rtuItems.back());
    EXPECT_EQ(6u, link.sent.size());
    EXPECT_EQ(7, sink.begins);  // its readings are still recorded

    // A label is freed, but the seventh is only shown once it connects again.
    link.Close(3);
    monitor.ConnectionClosed(3);
    Receive(7, InboundFrame("RTU00007", 0x31, kExampleBody));
    EXPECT_EQ(6u, link.sent.size());
    link.Close(7);
    monitor.ConnectionClosed(7);
    Receive(8, InboundFrame("RTU00007", 0x31, kExampleBody));
    ASSERT_EQ(7u, link.sent.size());
    EXPECT_EQ("RTU00007", link.labels[2]);
    EXPECT_EQ((std::vector<std::string>{"RTU00001", "RTU00002", "RTU00003", "RTU00004", "RTU00005",
                                        "RTU00006", "RTU00007", "RTU00007"}),
              view.rtuItems);
    EXPECT_EQ("07", link.sent.back().bytes.substr(10, 2));
}

TEST_F(InboundTest, SameIdOnTwoConnectionsGetsTwoTimeSyncFramesWithTheSharedCounter) {
    Receive(1, kRDataAuto);
    Receive(2, kRDataAuto);
    ASSERT_EQ(2u, link.sent.size());
    EXPECT_EQ("01", link.sent[0].bytes.substr(10, 2));
    EXPECT_EQ("02", link.sent[1].bytes.substr(10, 2));
    EXPECT_EQ(2, link.sent[1].connectionId);

    monitor.OnInitDialog();  // the page's initialisation sets the counter to 0
    EXPECT_EQ((std::array<int, 3>{4, 0, 0}), view.refreshes.back());
    Receive(3, kRDataAuto);
    EXPECT_EQ("01", link.sent.back().bytes.substr(10, 2));
}

TEST_F(InboundTest, LinkDownBuildsButNeitherSendsNorTracesTheTimeSync) {
    link.linkState = 0;
    Receive(1, kRDataAuto);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(view.Text(kSentHexBox).empty());
    EXPECT_TRUE(view.Text(kSentAsciiBox).empty());
    EXPECT_EQ(1u, monitor.Outbound().counter);  // the counter advanced all the same
    link.linkState = 1;
    Receive(2, kRDataAuto);
    ASSERT_EQ(1u, link.sent.size());
    EXPECT_EQ("02", link.sent[0].bytes.substr(10, 2));
}

TEST_F(InboundTest, DisplayTimePrefixesAsciiAndHexLinesOnly) {
    monitor.displayTime = 1;
    Receive(1, kRDataAuto);
    const std::string prefix = "2023y11m14d22h13m20s:";
    EXPECT_EQ(prefix + kRDataAuto + "\r\n", view.Text(kRecvAsciiBox));
    EXPECT_EQ(prefix + kRDataAutoTrace, view.Text(kRecvHexBox));
    EXPECT_EQ(prefix + kTimeSyncTrace, view.Text(kSentHexBox));
    EXPECT_EQ(prefix + kTimeSyncFrame + "\r\n", view.Text(kSentAsciiBox));

    monitor.displayTime = 0;
    Receive(1, kRDataAuto);
    EXPECT_EQ(prefix + kRDataAutoTrace + kRDataAutoTrace, view.Text(kRecvHexBox));
}

TEST_F(InboundTest, BoxOverTwentyFiveThousandCharactersIsEmptiedFirst) {
    for (const int box : {kRecvHexBox, kRecvAsciiBox, kSentHexBox, kSentAsciiBox}) {
        for (const std::size_t filled : {std::size_t{25000}, std::size_t{25001}}) {
            FakeMonitorView fresh;
            FakeGatewayLink freshLink;
            CTxRxMonitorDlg page(fresh, freshLink, sink, options);
            page.OnInitDialog();
            // The caret sits at the start, as after a click: the entry still goes at the end.
            fresh.boxes[box] = FakeMonitorView::Box{std::string(filled - 2, 'x') + "\r\n", 0};
            page.ProcessReceivedFrame(1, reinterpret_cast<const std::uint8_t*>(kRDataAuto.data()),
                                      static_cast<int>(kRDataAuto.size()));
            const std::string entry = box == kRecvHexBox     ? kRDataAutoTrace
                                      : box == kRecvAsciiBox ? kRDataAuto + "\r\n"
                                      : box == kSentHexBox   ? kTimeSyncTrace
                                                             : kTimeSyncFrame + "\r\n";
            const std::string kept = filled == 25000 ? std::string(filled - 2, 'x') + "\r\n" : "";
            EXPECT_EQ(kept + entry, fresh.Text(box)) << box << " " << filled;
        }
    }
}

}  // namespace
}  // namespace stowline::testing
