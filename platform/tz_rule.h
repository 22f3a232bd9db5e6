#pragma once
// POSIX TZ rules ("CET-1CEST,M3.5.0,M10.5.0/3") evaluated by the program
// itself, for systems whose C runtime does not read them (Windows): the zone
// seam of the tests uses them there. Also the civil calendar both need.
#include <cstdint>
#include <string_view>

namespace stowline::platform {

struct TzRule {
    // A transition: month, week (5 = last) and weekday (0 = Sunday) of "Mm.w.d",
    // or a day of the year ("Jn": 1..365 without 29 February; "n": 0..365),
    // at `time` seconds of local time.
    struct When {
        enum Kind { kMonthWeekDay, kJulianNoLeap, kDayOfYear } kind = kMonthWeekDay;
        int month = 0, week = 0, weekday = 0, day = 0;
        int time = 7200;
    };
    int stdOffset = 0;  // seconds east of UTC (the rule's sign turned round)
    bool hasDst = false;
    int dstOffset = 0;
    When start, end;
};

// False when the text is no rule this reader knows; a name alone ("UTC")
// is UTC.
bool ParseTzRule(std::string_view text, TzRule& rule);

// Seconds east of UTC at that instant.
int UtcOffsetAt(const TzRule& rule, std::int64_t utcSeconds);

// Days since 1970-01-01 of a date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

}  // namespace stowline::platform
