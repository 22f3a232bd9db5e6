#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stowline {
namespace {

std::string Bytes(const OutboundFrameBuffer& frame) {
    return std::string(reinterpret_cast<const char*>(frame.data), frame.length);
}

const std::uint8_t kRtu00001[8] = {'R', 'T', 'U', '0', '0', '0', '0', '1'};

TEST(FrameCodec, CommandTableNamesAllSixteenCodesAndNothingElse) {
    const std::vector<std::pair<int, std::string>> table = {
        {0x10, "WReboot"},    {0xF1, "Wait"},          {0xF2, "WChgPrtcl"}, {0x20, "RSnsrInfo"},
        {0x21, "RSnsrInfo2"}, {0x22, "RSnsrUsedTime"}, {0x25, "RRtuInfo"},  {0x26, "WRtuInfo"},
        {0x2A, "WWifi"},      {0x2C, "WSetTime"},      {0x30, "RDataOnce"}, {0x31, "RDataAuto"},
        {0x32, "RDataEvn"},   {0x35, "RDataReq"},      {0x36, "RNoData"},   {0x40, "WData"}};
    int named = 0;
    for (int code = 0; code < 256; ++code) {
        const char* name = CommandName(static_cast<std::uint8_t>(code));
        if (name != nullptr) {
            ++named;
        }
        for (const auto& [known, expected] : table) {
            if (known == code) {
                ASSERT_NE(name, nullptr) << code;
                EXPECT_EQ(expected, name);
            }
        }
    }
    EXPECT_EQ(16, named);
}

TEST(FrameCodec, ChecksumKeepsLowByteAndSetsBitSeven) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {{}, 0x80},                  // nothing summed
        {{0x00}, 0x80},              // low byte 0 gives 0x80
        {{0xF0, 0x08}, 0xF8},        // already 0x80 or more: unchanged
        {{0xFF, 0x01}, 0x80},        // carry out of the low byte is dropped
        {{0x2C, 0x00, 0x05}, 0xB1},  // 0x31 | 0x80
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, FrameChecksum(c.bytes.data(), c.bytes.size()));
    }
}

TEST(FrameCodec, LengthFieldIsFourDigitsAndZerosFromTenThousand) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "0000"}, {11, "0011"}, {235, "0235"}, {9999, "9999"}, {10000, "0000"}, {65535, "0000"}};
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(text, FormatLengthField(n)) << n;
    }
}

TEST(FrameCodec, NumberFieldsAreReadLikeAtoi) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"0011", 11},
        {"11ab", 11},
        {"abcd", 0},
        {"-001", -1},
        {"", 0},
        {" +12", 12},
        {"\t\n7x", 7},
        {"+-3", 0},
        {"- 5", 0},
        {"0035", 35},
        {"1700000000000", 1700000000000},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(value, ParseDecimal(text)) << '"' << text << '"';
    }
}

TEST(FrameCodec, TimeSyncVectorIsByteExact) {
    OutboundFrameBuffer out;
    const std::string body = "1700000000\t";
    const OutboundFrameBuffer& frame =
        WriteFrame(out, kRtu00001, 0x2C, reinterpret_cast<const std::uint8_t*>(body.data()), 11);
    const std::string expected(
        "\x0B\x52\x54\x55\x30\x30\x30\x30\x31\x2C\x30\x31\x30\x30\x31\x31"
        "\x31\x37\x30\x30\x30\x30\x30\x30\x30\x30\x09\xAC\x0A",
        29);
    EXPECT_EQ(29, frame.length);
    EXPECT_EQ(expected, Bytes(frame));
    EXPECT_EQ(std::string(expected, 0, 16),
              std::string(reinterpret_cast<const char*>(frame.header), 16));
    EXPECT_EQ(&frame, &out);
}

TEST(FrameCodec, CounterRunsFromOneToNinetyNineThenOne) {
    OutboundFrameBuffer out;
    EXPECT_EQ(0, out.counter);
    std::string seen;
    for (int i = 1; i <= 101; ++i) {
        const OutboundFrameBuffer& frame = WriteFrame(out, kRtu00001, 0x2C, nullptr, 0);
        const std::string digits(reinterpret_cast<const char*>(frame.data) + 10, 2);
        if (i == 1 || i == 9 || i == 10 || i == 99 || i == 100 || i == 101) {
            seen += digits + " ";
        }
        ASSERT_NE("00", digits);
    }
    EXPECT_EQ("01 09 10 99 01 02 ", seen);
}

TEST(FrameCodec, EmptyBodyAndOversizedBodyStillMakeWellFormedFrames) {
    OutboundFrameBuffer out;
    const OutboundFrameBuffer& empty = WriteFrame(out, kRtu00001, 0x2C, nullptr, 0);
    ASSERT_EQ(18, empty.length);
    EXPECT_EQ("0000", std::string(reinterpret_cast<const char*>(empty.data) + 12, 4));
    EXPECT_EQ(FrameChecksum(empty.data + 1, 15), empty.data[16]);
    EXPECT_EQ(0x0A, empty.data[17]);

    // A body too large for the 1000-byte buffer is cut to the 982 bytes that fit.
    const std::vector<std::uint8_t> big(2000, '5');
    const OutboundFrameBuffer& cut = WriteFrame(out, kRtu00001, 0x2C, big.data(), 2000);
    ASSERT_EQ(1000, cut.length);
    EXPECT_EQ("0982", std::string(reinterpret_cast<const char*>(cut.data) + 12, 4));
    EXPECT_EQ(FrameChecksum(cut.data + 1, 15 + 982), cut.data[998]);
    EXPECT_EQ(0x0A, cut.data[999]);
}

}  // namespace
}  // namespace stowline
