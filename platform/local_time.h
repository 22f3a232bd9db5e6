#pragma once
// Local time as the machine keeps it: on Linux the C library's zone (TZ, or
// /etc/localtime), on Windows the zone set in Windows (the C runtime there
// ignores POSIX TZ rules). Tests set a zone of their own through the seam.
#include <cstdint>
#include <string>

namespace stowline::platform {

struct LocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    long offsetSeconds = 0;  // east of UTC, daylight saving included
};

// Seconds since 1970 (UTC) as local time; false when the system cannot
// convert them. A change of the machine's zone takes effect within a second.
bool ToLocalTime(std::int64_t seconds, LocalTime& out);

// A local date and time (offsetSeconds not read) back to seconds since 1970;
// an hour repeated when the clocks go back is taken once, as mktime does.
bool FromLocalTime(const LocalTime& local, std::int64_t& seconds);

// The first second of the local day after the one holding `seconds`.
std::int64_t NextLocalMidnight(std::int64_t seconds);

// Tests: the zone as a POSIX TZ rule ("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3";
// on Linux also a zone name the system knows); "" gives the machine's zone
// back.
void SetTimeZoneForTesting(const std::string& rule);

}  // namespace stowline::platform
