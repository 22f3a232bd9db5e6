#pragma once
// Time texts: the compact time text, the day stamp and the local text of a
// millisecond count. All local time, following the computer's zone (TZ).
#include <cstdint>
#include <string>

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

}  // namespace stowline
