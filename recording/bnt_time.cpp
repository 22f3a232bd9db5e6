#include "recording/bnt_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"

namespace stowline {
namespace {

// 3001-01-01 00:00:00 UTC: the first instant the conversion refuses. The limit
// is kept although localtime_r could go further, so texts stay the same.
constexpr std::int64_t kFirstRefusedSecond = 32535216000;

struct Fields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = -1;
    int minute = -1;
    int second = -1;
};

// Re-reads the zone so that a change of TZ, or of /etc/localtime, takes effect
// while the program runs. tzset() stats /etc/localtime on every call when TZ is
// unset (microseconds per frame), so that is done at most once a second; a
// changed TZ value is picked up at once.
void RefreshZone() {
    using Clock = std::chrono::steady_clock;
    static bool done = false;
    static Clock::time_point last;
    static bool hadTz = false;
    static std::string lastTz;
    const char* tz = std::getenv("TZ");
    const bool tzChanged = (tz != nullptr) != hadTz || (tz != nullptr && lastTz != tz);
    const Clock::time_point now = Clock::now();
    if (!done || tzChanged || now - last >= std::chrono::seconds(1)) {
        tzset();
        done = true;
        last = now;
        hadTz = tz != nullptr;
        lastTz = tz != nullptr ? tz : "";
    }
}

Fields LocalFields(std::int64_t seconds) {
    Fields f;
    if (seconds < 0 || seconds >= kFirstRefusedSecond) {
        return f;
    }
    RefreshZone();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return f;
    }
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    return f;
}

}  // namespace

std::string CBntTime::GetNowText() const {
    const Fields f = LocalFields(platform::NowSeconds());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%dy%dm%dd%dh%dm%ds", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return buf;
}

std::string CBntTime::GetTodayText() const {
    const Fields f = LocalFields(platform::NowSeconds());
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d%02d%02d", f.year, f.month, f.day);
    return buf;
}

std::string CBntTime::FormatMillis(std::int64_t millis) const {
    // Both truncate toward zero: -5 gives 0 seconds and a remainder of -5.
    const std::int64_t seconds = millis / 1000;
    const int remainder = static_cast<int>(millis % 1000);
    const Fields f = LocalFields(seconds);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d.%d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, remainder);
    return buf;
}

}  // namespace stowline
