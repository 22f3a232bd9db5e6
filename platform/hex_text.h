#pragma once
// Bytes as hex digits, two a byte, high nibble first: the trace's HEX box and
// the broker's topic escapes in capitals, stderr escapes and the broker's
// state file in small letters.
#include <cstddef>
#include <string>
#include <string_view>

namespace stowline::platform {

enum class HexDigits { kUpper, kLower };

inline void AppendHexByte(std::string& out, unsigned char byte, HexDigits digits) {
    const char* const set = digits == HexDigits::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    out.push_back(set[byte >> 4]);
    out.push_back(set[byte & 0x0F]);
}

inline void AppendHex(std::string& out, std::string_view bytes, HexDigits digits) {
    const char* const set = digits == HexDigits::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out[at++] = set[byte >> 4];
        out[at++] = set[byte & 0x0F];
    }
}

}  // namespace stowline::platform
