#pragma once
// Time texts: the compact time text, the day stamp and the local text of a
// millisecond count. All local time, following the computer's zone (TZ).
#include <cstdint>
#include <string>
#include <string_view>

namespace stowline {

class CBntTime {
  public:
    virtual ~CBntTime() = default;
    // e.g. "2024y3m5d9h7m4s"; "0y0m0d-1h-1m-1s" when it cannot be converted.
    std::string GetNowText() const;
    // e.g. "20240305"; "00000" when it cannot be converted.
    std::string GetTodayText() const;
    // e.g. "2024-3-5 9:7:4.5"; "0-0-0 -1:-1:-1.<rem>" when it cannot be converted.
    std::string FormatMillis(std::int64_t millis) const;
};

// The instant in local time as ISO 8601 with milliseconds and the zone's
// offset, e.g. "2024-03-05T09:07:04.005+01:00"; "" outside what the time texts
// convert (before 1970, after the year 3000).
std::string Iso8601Millis(std::int64_t millis);

// A reading time text back to its millisecond count: the Unix form, or the
// local text of FormatMillis. False for the fallback text and anything else.
bool ReadingTimeToMillis(std::string_view timeText, std::int64_t& millis);

}  // namespace stowline
