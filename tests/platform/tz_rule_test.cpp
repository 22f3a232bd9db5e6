// The program's own reader of POSIX TZ rules (the zone seam on Windows):
// against the C library's, which reads the same rules on Linux, and against
// the transitions that library gave for 2024.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"
#include "platform/tz_rule.h"

namespace stowline::platform {
namespace {

// The C runtime on Windows reads no such rules: Linux only.
#ifndef _WIN32
TEST(TzRule, OffsetsMatchTheCLibraryAcrossYearsAndTransitions) {
    const char* rules[] = {
        "UTC0",
        "CET-1CEST,M3.5.0,M10.5.0/3",    // Europe: last Sundays
        "EST5EDT,M3.2.0/2,M11.1.0/2",    // North America
        "AEST-10AEDT,M10.1.0,M4.1.0/3",  // southern: summer over the new year
        "<+0530>-5:30",                  // a half-hour zone, no summer time
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "XXX3YYY,J60/1,300/4",  // day-of-year forms
    };
    for (const char* text : rules) {
        SCOPED_TRACE(text);
        TzRule rule;
        ASSERT_TRUE(ParseTzRule(text, rule));
        SetTimeZoneForTesting(text);
        // Every 20 minutes and 7 seconds over four years (a leap year among
        // them) passes every transition within that step.
        for (std::int64_t t = 1672531200; t < 1672531200 + 4 * 366 * 86400LL; t += 1207) {
            const std::time_t tt = static_cast<std::time_t>(t);
            std::tm tm{};
            ASSERT_NE(localtime_r(&tt, &tm), nullptr);
            ASSERT_EQ(UtcOffsetAt(rule, t), tm.tm_gmtoff) << t;
        }
    }
    SetTimeZoneForTesting("");
}
#endif

// The second at which the offset changes, and the offsets either side.
TEST(TzRule, TransitionsOf2024FallOnTheirSecond) {
    const struct {
        const char* rule;
        std::int64_t at;
        int before, after;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800, 3600, 7200},  // 2024-03-31 01:00 UTC
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800, 7200, 3600},
        {"EST5EDT,M3.2.0/2,M11.1.0/2", 1710054000, -18000, -14400},
        {"EST5EDT,M3.2.0/2,M11.1.0/2", 1730613600, -14400, -18000},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1712419200, 39600, 36000},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1728144000, 36000, 39600},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 1712412000, 46800, 43200},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 1727532000, 43200, 46800},
        {"XXX3YYY,J60/1,300/4", 1709265600, -10800, -7200},  // 1 March in a leap year
        {"XXX3YYY,J60/1,300/4", 1730008800, -7200, -10800},
        {"<+0530>-5:30", 1709640000, 19800, 19800},
    };
    for (const auto& c : cases) {
        TzRule rule;
        ASSERT_TRUE(ParseTzRule(c.rule, rule)) << c.rule;
        EXPECT_EQ(UtcOffsetAt(rule, c.at - 1), c.before) << c.rule << " at " << c.at;
        EXPECT_EQ(UtcOffsetAt(rule, c.at), c.after) << c.rule << " at " << c.at;
    }
}

TEST(TzRule, TextsThatAreNoRuleAreRefused) {
    TzRule rule;
    for (const char* bad : {"", ":Europe/Berlin", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.5.0",
                            "CE", "CET-1CEST,M3.5.0,M10.5.0/3junk"}) {
        EXPECT_FALSE(ParseTzRule(bad, rule)) << bad;
    }
    ASSERT_TRUE(ParseTzRule("UTC", rule));
    EXPECT_EQ(UtcOffsetAt(rule, 0), 0);
}

TEST(CivilDays, RoundTripAndKnownDates) {
    EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(DaysFromCivil(2000, 3, 1), 11017);
    EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
    for (std::int64_t d = -800000; d < 800000; d += 97) {
        int y, m, day;
        CivilFromDays(d, y, m, day);
        ASSERT_EQ(DaysFromCivil(y, m, day), d);
    }
}

}  // namespace
}  // namespace stowline::platform
