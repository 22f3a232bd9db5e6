#pragma once
// Frame format: command table, checksum, LEN field and the one outbound frame
// buffer with its M-COUNTER counter, shared by all connections.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/decimal.h"

namespace stowline {

// Name of a command code, or nullptr for a code outside the table.
const char* CommandName(std::uint8_t code);

// Byte sum from the first ID byte through the last body byte, low 8 bits, OR 0x80.
std::uint8_t FrameChecksum(const std::uint8_t* bytes, std::size_t count);
// The checksum byte of such a sum, however it was added up.
std::uint8_t ChecksumOfSum(unsigned sum);

// Four decimal digits with leading zeros; "0000" for 10000 or more.
std::string FormatLengthField(std::uint16_t n);

struct OutboundFrameBuffer {
    static constexpr std::size_t kCapacity = 1000;
    std::uint8_t data[kCapacity] = {};
    std::uint16_t length = 0;
    std::uint8_t header[16] = {};
    std::uint16_t counter = 0;  // M-COUNTER; 0 until the first frame is written
};

// The header of the next frame in `out`, its counter advanced.
void FillFrameHeader(OutboundFrameBuffer& out, const std::uint8_t id[8], std::uint8_t command);
// Builds the whole frame in `out` and returns it. A body that would not fit
// the buffer is cut to fit.
const OutboundFrameBuffer& WriteFrame(OutboundFrameBuffer& out, const std::uint8_t id[8],
                                      std::uint8_t command, const std::uint8_t* body,
                                      std::uint16_t n);

// A number field (LEN, a time stamp) as the receiver reads it.
using platform::ParseDecimal;

// Offsets and sizes of a frame sent by a gateway.
inline constexpr std::size_t kInboundHeaderSize = 19;   // SOF .. LEN
inline constexpr std::size_t kOutboundHeaderSize = 16;  // no S-COUNTER
inline constexpr std::size_t kReceiveLimit = 256;       // bytes of one receive
// 20 + n bytes through CHECKSUM must fit one receive; the EOF may come after it.
inline constexpr int kMaxInboundBody = 236;

}  // namespace stowline
