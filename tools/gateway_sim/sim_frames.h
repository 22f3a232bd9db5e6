#pragma once
// Frames as a gateway writes them, and the check of the server's WSetTime
// reply. Kept apart from the server's own codec on purpose: the simulator
// checks the server against the frame format, not against itself.
#include <cstdint>
#include <cstdio>
#include <string>

namespace stowline::sim {

inline std::uint8_t Checksum(const std::string& bytes, std::size_t from, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        sum += static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<std::uint8_t>((sum & 0xFF) | 0x80);
}

inline std::string Digits(unsigned value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*u", width,
                  value % (width == 2   ? 100u
                           : width == 3 ? 1000u
                                        : 10000u));
    return buf;
}

// An inbound frame: SOF, ID, CMD, M-COUNTER, S-COUNTER, LEN, BODY, CHECKSUM, EOF.
inline std::string GatewayFrame(const std::string& id8, std::uint8_t command, unsigned mCounter,
                                unsigned sCounter, const std::string& body, bool badChecksum) {
    std::string f;
    f.push_back('\x0B');
    f += id8.substr(0, 8);
    f.resize(9, '\0');
    f.push_back(static_cast<char>(command));
    f += Digits(mCounter, 2);
    f += Digits(sCounter, 3);
    f += Digits(static_cast<unsigned>(body.size()), 4);
    f += body;
    std::uint8_t sum = Checksum(f, 1, f.size() - 1);
    if (badChecksum) {
        sum ^= 0x01;  // still has bit 7 set, so only the sum tells
    }
    f.push_back(static_cast<char>(sum));
    f.push_back('\x0A');
    return f;
}

// An RDataAuto body: time stamp, one field not interpreted, then `records`
// sensor records ("#1<code>#v1,v2,...") with `values` values each. Values are
// "<seq>.<n>" unless a fixed text is given.
inline std::string DataBody(long long stamp, int records, int values, unsigned long long seq,
                            const std::string& fixedValue) {
    std::string b = std::to_string(stamp) + "\t7\t";
    for (int r = 0; r < records; ++r) {
        b += "#1";
        b.push_back(static_cast<char>('A' + r));
        b.push_back('#');
        for (int v = 1; v <= values; ++v) {
            if (v > 1) {
                b.push_back(',');
            }
            b += fixedValue.empty() ? std::to_string(seq) + "." + std::to_string(v) : fixedValue;
        }
        b.push_back('\t');
    }
    return b;
}

// Checks a WSetTime reply of exactly 29 bytes. Empty result: good.
inline std::string CheckTimeSyncReply(const std::string& r, const std::string& id8, long long now) {
    if (r.size() != 29) {
        return "reply of " + std::to_string(r.size()) + " bytes, not 29";
    }
    if (r[0] != '\x0B' || static_cast<unsigned char>(r[9]) != 0x2C || r[28] != '\x0A') {
        return "reply is not a WSetTime frame (SOF, CMD or EOF)";
    }
    std::string want = id8.substr(0, 8);
    want.resize(8, '\0');
    if (r.compare(1, 8, want) != 0) {
        return "reply carries ID \"" + r.substr(1, 8) + "\", not \"" + want + "\"";
    }
    auto digits = [&](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; ++i) {
            if (r[i] < '0' || r[i] > '9') {
                return false;
            }
        }
        return true;
    };
    if (!digits(10, 2) || r.compare(10, 2, "00") == 0) {
        return "reply M-COUNTER \"" + r.substr(10, 2) + "\" is not 01..99";
    }
    if (r.compare(12, 4, "0011") != 0) {
        return "reply LEN \"" + r.substr(12, 4) + "\", not 0011";
    }
    if (!digits(16, 10) || r[26] != '\t') {
        return "reply body is not ten digits and a TAB";
    }
    if (static_cast<std::uint8_t>(r[27]) != Checksum(r, 1, 26)) {
        return "reply checksum is wrong";
    }
    long long t = std::stoll(r.substr(16, 10));
    if (t < now - 2 || t > now + 2) {
        return "reply time " + std::to_string(t) + " is more than 2 s from " + std::to_string(now);
    }
    return {};
}

}  // namespace stowline::sim
