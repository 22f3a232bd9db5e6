#pragma once
// Gateway frames made for tests: SOF, ID, CMD, M-COUNTER, S-COUNTER, LEN,
// BODY, CHECKSUM, EOF, with LEN and CHECKSUM made to fit unless told
// otherwise. No test framework here: the fuzz target and benchmarks use it.
#include <cstdint>
#include <cstdio>
#include <string>

namespace stowline::testing {

// The CHECKSUM byte for frame[1, end): the byte sum with the top bit set.
inline char FrameChecksum(const std::string& frame, std::size_t end) {
    unsigned sum = 0;
    for (std::size_t i = 1; i < end; ++i) {
        sum += static_cast<std::uint8_t>(frame[i]);
    }
    return static_cast<char>((sum & 0xFF) | 0x80);
}

struct FrameFields {
    std::string mCounter = "07";
    std::string sCounter = "123";
    std::string len;           // the LEN field as it stands; empty: the body's size
    bool badChecksum = false;  // CHECKSUM one bit off
    bool withEof = true;
};

inline std::string MakeFrame(const std::string& id, std::uint8_t command, const std::string& body,
                             const FrameFields& fields = {}) {
    std::string len = fields.len;
    if (len.empty()) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04zu", body.size());
        len = digits;
    }
    std::string frame =
        "\x0B" + id + static_cast<char>(command) + fields.mCounter + fields.sCounter + len + body;
    frame.push_back(
        static_cast<char>(FrameChecksum(frame, frame.size()) ^ (fields.badChecksum ? 1 : 0)));
    if (fields.withEof) {
        frame.push_back('\x0A');
    }
    return frame;
}

// A gateway frame with LEN and CHECKSUM made to fit the body.
inline std::string InboundFrame(const std::string& id, std::uint8_t command,
                                const std::string& body, const std::string& mCounter = "07",
                                const std::string& sCounter = "123", bool withEof = true) {
    FrameFields fields;
    fields.mCounter = mCounter;
    fields.sCounter = sCounter;
    fields.withEof = withEof;
    return MakeFrame(id, command, body, fields);
}

}  // namespace stowline::testing
