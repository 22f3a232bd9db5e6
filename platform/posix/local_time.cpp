#include "platform/local_time.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace stowline::platform {
namespace {

// Re-reads the zone so that a change of TZ, or of /etc/localtime, takes effect
// while the program runs. tzset() stats /etc/localtime on every call when TZ is
// unset (microseconds per frame), so that is done at most once a second; a
// changed TZ value is picked up at once.
void RefreshZone() {
    using Clock = std::chrono::steady_clock;
    // Called from the broker output's thread as well as the recorder's.
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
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

}  // namespace

bool ToLocalTime(std::int64_t seconds, LocalTime& out) {
    RefreshZone();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return false;
    }
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.offsetSeconds = tm.tm_gmtoff;
    return true;
}

bool FromLocalTime(const LocalTime& local, std::int64_t& seconds) {
    RefreshZone();
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        return false;
    }
    seconds = static_cast<std::int64_t>(t);
    return true;
}

std::int64_t NextLocalMidnight(std::int64_t now) {
    RefreshZone();
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) {
        return now + 86400;
    }
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    const std::time_t next = std::mktime(&tm);
    return next > t ? static_cast<std::int64_t>(next) : now + 86400;
}

void SetTimeZoneForTesting(const std::string& rule) {
    // The TZ the process had before the first test zone, put back by "".
    static bool saved = false;
    static std::optional<std::string> original;
    if (!saved) {
        if (const char* tz = std::getenv("TZ")) {
            original = tz;
        }
        saved = true;
    }
    if (!rule.empty()) {
        ::setenv("TZ", rule.c_str(), 1);
    } else if (original) {
        ::setenv("TZ", original->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    RefreshZone();
}

}  // namespace stowline::platform
