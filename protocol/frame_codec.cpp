#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstring>

namespace stowline {
namespace {

struct CommandEntry {
    std::uint8_t code;
    const char* name;
};

constexpr CommandEntry kCommands[] = {
    {0x10, "WReboot"},    {0xF1, "Wait"},          {0xF2, "WChgPrtcl"}, {0x20, "RSnsrInfo"},
    {0x21, "RSnsrInfo2"}, {0x22, "RSnsrUsedTime"}, {0x25, "RRtuInfo"},  {0x26, "WRtuInfo"},
    {0x2A, "WWifi"},      {0x2C, "WSetTime"},      {0x30, "RDataOnce"}, {0x31, "RDataAuto"},
    {0x32, "RDataEvn"},   {0x35, "RDataReq"},      {0x36, "RNoData"},   {0x40, "WData"},
};

constexpr std::size_t kMaxOutboundBody = OutboundFrameBuffer::kCapacity - kOutboundHeaderSize - 2;

}  // namespace

const char* CommandName(std::uint8_t code) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

std::uint8_t FrameChecksum(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return ChecksumOfSum(sum);
}

std::uint8_t ChecksumOfSum(unsigned sum) {
    return static_cast<std::uint8_t>((sum & 0xFFu) | 0x80u);
}

std::string FormatLengthField(std::uint16_t n) {
    if (n >= 10000) {
        return "0000";
    }
    char digits[5] = {static_cast<char>('0' + n / 1000), static_cast<char>('0' + n / 100 % 10),
                      static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), 0};
    return digits;
}

void FillFrameHeader(OutboundFrameBuffer& out, const std::uint8_t id[8], std::uint8_t command) {
    out.header[0] = 0x0B;
    std::memcpy(out.header + 1, id, 8);
    out.header[9] = command;
    ++out.counter;
    if (out.counter > 99) {
        out.counter = 1;
    }
    out.header[10] = static_cast<std::uint8_t>('0' + out.counter / 10);
    out.header[11] = static_cast<std::uint8_t>('0' + out.counter % 10);
}

const OutboundFrameBuffer& WriteFrame(OutboundFrameBuffer& out, const std::uint8_t id[8],
                                      std::uint8_t command, const std::uint8_t* body,
                                      std::uint16_t n) {
    n = static_cast<std::uint16_t>(std::min<std::size_t>(n, kMaxOutboundBody));
    FillFrameHeader(out, id, command);
    const std::string len = FormatLengthField(n);
    std::memcpy(out.header + 12, len.data(), 4);
    std::memcpy(out.data, out.header, kOutboundHeaderSize);
    if (n > 0) {
        std::memcpy(out.data + kOutboundHeaderSize, body, n);
    }
    out.data[kOutboundHeaderSize + n] = FrameChecksum(out.data + 1, kOutboundHeaderSize - 1 + n);
    out.data[kOutboundHeaderSize + n + 1] = 0x0A;
    out.length = static_cast<std::uint16_t>(n + kOutboundHeaderSize + 2);
    return out;
}

}  // namespace stowline
