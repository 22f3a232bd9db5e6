#include "recording/bnt_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "test_support.h"

namespace stowline {
namespace {

using testing::ScopedClock;
using testing::ScopedTz;

constexpr const char* kUtc = "UTC0";
// Berlin's rules written out, so the test does not depend on tzdata.
constexpr const char* kBerlinRule = "CET-1CEST,M3.5.0,M10.5.0/3";

// Zones standing for Berlin: the rule always, on Linux also the zone file
// when installed (the zone seam on Windows reads rules only).
std::vector<const char*> BerlinZones() {
    std::vector<const char*> zones{kBerlinRule};
#ifndef _WIN32
    if (std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
        zones.push_back("Europe/Berlin");
    }
#endif
    return zones;
}

struct MillisCase {
    std::int64_t millis;
    const char* text;
};

TEST(BntTimeFormatMillis, UtcFormsAreUnpaddedAndSplitTowardZero) {
    ScopedTz tz(kUtc);
    const MillisCase cases[] = {
        {0, "1970-1-1 0:0:0.0"},
        {999, "1970-1-1 0:0:0.999"},
        {5, "1970-1-1 0:0:0.5"},
        {50, "1970-1-1 0:0:0.50"},
        {-5, "1970-1-1 0:0:0.-5"},
        {-999, "1970-1-1 0:0:0.-999"},
        {1709629624005, "2024-3-5 9:7:4.5"},
        {1704067198123, "2023-12-31 23:59:58.123"},
        {32535215999999, "3000-12-31 23:59:59.999"},
        // Instants that cannot be converted keep the remainder.
        {-1000, "0-0-0 -1:-1:-1.0"},
        {-1005, "0-0-0 -1:-1:-1.-5"},
        {32535216000000, "0-0-0 -1:-1:-1.0"},
        {32535216000042, "0-0-0 -1:-1:-1.42"},
        {std::numeric_limits<std::int64_t>::max(), "0-0-0 -1:-1:-1.807"},
        {std::numeric_limits<std::int64_t>::min(), "0-0-0 -1:-1:-1.-808"},
    };
    const CBntTime t;
    for (const auto& c : cases) {
        EXPECT_EQ(t.FormatMillis(c.millis), c.text) << c.millis;
    }
}

// Every time stamp a frame can carry, the 64-bit ends included, gives its
// ISO text (or none before 1970 and from 3001 on) without an overflow.
TEST(BntTimeIso8601Millis, FlooredToTheSecondAtEveryStampAFrameCanCarry) {
    ScopedTz tz(kUtc);
    const MillisCase cases[] = {
        {0, "1970-01-01T00:00:00.000+00:00"},
        {1709629624005, "2024-03-05T09:07:04.005+00:00"},
        {32535215999999, "3000-12-31T23:59:59.999+00:00"},
        {-1, ""},
        {32535216000000, ""},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
        {std::numeric_limits<std::int64_t>::min() + 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Iso8601Millis(c.millis), c.text) << c.millis;
    }
}

TEST(BntTimeFormatMillis, BerlinFollowsTheClockOfEachInstantAcrossDstChanges) {
    const MillisCase cases[] = {
        {0, "1970-1-1 1:0:0.0"},
        // 2024-03-31: 02:00 CET jumps to 03:00 CEST (01:00 UTC).
        {1711846799000, "2024-3-31 1:59:59.0"},
        {1711846800000, "2024-3-31 3:0:0.0"},
        // 2024-10-27: 03:00 CEST falls back to 02:00 CET (01:00 UTC).
        {1729990799000, "2024-10-27 2:59:59.0"},
        {1729990800000, "2024-10-27 2:0:0.0"},
        {1709629624005, "2024-3-5 10:7:4.5"},
        // The limit is the end of 3000 in UTC, whatever the local year.
        {32535215999000, "3001-1-1 0:59:59.0"},
        {32535216000000, "0-0-0 -1:-1:-1.0"},
    };
    for (const char* zone : BerlinZones()) {
        ScopedTz tz(zone);
        const CBntTime t;
        for (const auto& c : cases) {
            EXPECT_EQ(t.FormatMillis(c.millis), c.text) << zone << " " << c.millis;
        }
    }
}

struct NowCase {
    const char* zone;
    std::int64_t seconds;
    const char* now;
    const char* today;
};

TEST(BntTimeClockTexts, CompactTextAndPaddedDayStampFromTheClock) {
    const NowCase cases[] = {
        {kUtc, 1709629624, "2024y3m5d9h7m4s", "20240305"},
        {kUtc, 1704067198, "2023y12m31d23h59m58s", "20231231"},
        {kUtc, 1735689600, "2025y1m1d0h0m0s", "20250101"},
        {kUtc, 0, "1970y1m1d0h0m0s", "19700101"},
        {kBerlinRule, 1704067198, "2024y1m1d0h59m58s", "20240101"},
        {kBerlinRule, 1711846799, "2024y3m31d1h59m59s", "20240331"},
        {kBerlinRule, 1711846800, "2024y3m31d3h0m0s", "20240331"},
        {kBerlinRule, 1729990800, "2024y10m27d2h0m0s", "20241027"},
        {kUtc, -1, "0y0m0d-1h-1m-1s", "00000"},
        {kUtc, 32535216000, "0y0m0d-1h-1m-1s", "00000"},
    };
    ScopedClock clock(0);
    const CBntTime t;
    for (const auto& c : cases) {
        ScopedTz tz(c.zone);
        clock.Set(c.seconds);
        EXPECT_EQ(t.GetNowText(), c.now) << c.zone << " " << c.seconds;
        EXPECT_EQ(t.GetTodayText(), c.today) << c.zone << " " << c.seconds;
    }
}

#ifndef _WIN32
// Linux: a TZ changed by the program's environment, not through the seam.
TEST(BntTimeClockTexts, ZoneChangedWhileRunningTakesEffect) {
    ScopedClock clock(1704067198);  // 2023-12-31 23:59:58 UTC
    const CBntTime t;
    {
        ScopedTz tz(kUtc);
        EXPECT_EQ(t.GetTodayText(), "20231231");
    }
    // Only setenv this time: the conversion itself must pick the zone up.
    ScopedTz tz(kUtc);
    setenv("TZ", kBerlinRule, 1);
    EXPECT_EQ(t.GetTodayText(), "20240101");
}
#endif

}  // namespace
}  // namespace stowline
