#pragma once
// The two frames of the server bench, shared by the load generator and the
// reference server: a 56-byte frame with two readings (the frame of the
// design's example) and a 256-byte frame with 39 readings. Every frame carries
// its sender and sequence number in the time stamp, so every CSV line names
// the frame it came from and the check can find what was lost, duplicated or
// invented.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/gateway_sim/sim_frames.h"

namespace stowline::bench {

// Stamps are seconds (below the first millisecond stamp), ten digits:
// kStampBase + sender * kStampsPerSender + sequence number.
constexpr long long kStampBase = 1000000000LL;
constexpr long long kStampsPerSender = 10000000LL;
constexpr std::size_t kStampOffset = 19;  // the body starts with the stamp
constexpr std::size_t kStampDigits = 10;

struct Reading {
    std::string key;    // sensor code "_" value number, after "ID_"
    std::string value;  // the value text
};

struct FrameShape {
    std::string body;  // with a placeholder stamp
    std::vector<Reading> readings;
};

// size: 56 or 256.
inline FrameShape Shape(int size) {
    FrameShape s;
    const std::string stamp(kStampDigits, '0');
    if (size == 56) {
        s.body = stamp + "\t7\t#1A#23.5,45.2\t#0B#1,2\t";
        s.readings = {{"A_1", "23.5"}, {"A_2", "45.2"}};
        return s;
    }
    // 24 values in record A, 15 in record B; 19 values of five characters and
    // 20 of four make the body 235 bytes and the frame 256.
    s.body = stamp + "\t7\t";
    int index = 0;
    for (const auto& [code, count] : {std::pair{'A', 24}, std::pair{'B', 15}}) {
        s.body += "#1";
        s.body.push_back(code);
        s.body.push_back('#');
        for (int v = 1; v <= count; ++v, ++index) {
            char text[32];  // room for any int, as the compiler checks
            if (index < 19) {
                std::snprintf(text, sizeof text, "%02d.%02d", 10 + index, index);
            } else {
                std::snprintf(text, sizeof text, "%02d.%d", 10 + index, index % 10);
            }
            if (v > 1) {
                s.body.push_back(',');
            }
            s.body += text;
            s.readings.push_back({std::string(1, code) + "_" + std::to_string(v), text});
        }
        s.body.push_back('\t');
    }
    return s;
}

inline std::string GatewayIdOf(int gatewayNumber) {
    char id[16];
    std::snprintf(id, sizeof id, "RTU%05d", gatewayNumber);
    return id;
}

// A frame ready to send again and again with a new stamp: the digits and the
// checksum are patched in place.
class FrameTemplate {
  public:
    FrameTemplate(const std::string& id8, const FrameShape& shape)
        : frame_(sim::GatewayFrame(id8, 0x31, 7, 123, shape.body, false)) {
        unsigned sum = 0;
        for (std::size_t i = 1; i + 2 < frame_.size(); ++i) {
            if (i < kStampOffset || i >= kStampOffset + kStampDigits) {
                sum += static_cast<unsigned char>(frame_[i]);
            }
        }
        sumWithoutStamp_ = sum;
    }
    std::size_t Size() const { return frame_.size(); }
    // Appends the frame with this stamp to out.
    void AppendTo(std::string& out, long long stamp) const {
        const std::size_t at = out.size();
        out += frame_;
        unsigned sum = sumWithoutStamp_;
        for (std::size_t i = 0; i < kStampDigits; ++i) {
            const char digit = static_cast<char>('0' + stamp % 10);
            stamp /= 10;
            out[at + kStampOffset + kStampDigits - 1 - i] = digit;
            sum += static_cast<unsigned char>(digit);
        }
        out[at + frame_.size() - 2] = static_cast<char>((sum & 0xFF) | 0x80);
    }

  private:
    std::string frame_;
    unsigned sumWithoutStamp_ = 0;
};

}  // namespace stowline::bench
