#include "recording/bnt_time.h"

#include <charconv>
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
    long offsetSeconds = 0;  // east of UTC, daylight saving included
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
    f.offsetSeconds = tm.tm_gmtoff;
    return f;
}

// Digits with an optional leading minus, the whole of text; false otherwise.
bool WholeInteger(std::string_view text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

}  // namespace

std::string Iso8601Millis(std::int64_t millis) {
    const std::int64_t seconds = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    const Fields f = LocalFields(seconds);
    if (f.hour < 0) {
        return {};
    }
    const long offset = f.offsetSeconds < 0 ? -f.offsetSeconds : f.offsetSeconds;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", f.year,
                  f.month, f.day, f.hour, f.minute, f.second,
                  static_cast<int>(millis - seconds * 1000), f.offsetSeconds < 0 ? '-' : '+',
                  offset / 3600, offset / 60 % 60);
    return buf;
}

bool ReadingTimeToMillis(std::string_view timeText, std::int64_t& millis) {
    if (WholeInteger(timeText, millis)) {
        return true;  // the Unix form
    }
    // "Y-M-D h:m:s.r" of FormatMillis, local time, r the signed remainder.
    std::int64_t parts[7] = {};
    const char separators[] = {'-', '-', ' ', ':', ':', '.'};
    std::size_t at = 0;
    for (int i = 0; i < 7; ++i) {
        const std::size_t next = i < 6 ? timeText.find(separators[i], at) : timeText.size();
        if (next == std::string_view::npos ||
            !WholeInteger(timeText.substr(at, next - at), parts[i])) {
            return false;
        }
        at = next + 1;
    }
    if (parts[0] < 1970 || parts[0] > 3000 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 ||
        parts[2] > 31 || parts[3] < 0 || parts[3] > 23 || parts[4] < 0 || parts[4] > 59 ||
        parts[5] < 0 || parts[5] > 60 || parts[6] <= -1000 || parts[6] >= 1000) {
        return false;  // the fallback text among others
    }
    RefreshZone();
    std::tm tm{};
    tm.tm_year = static_cast<int>(parts[0]) - 1900;
    tm.tm_mon = static_cast<int>(parts[1]) - 1;
    tm.tm_mday = static_cast<int>(parts[2]);
    tm.tm_hour = static_cast<int>(parts[3]);
    tm.tm_min = static_cast<int>(parts[4]);
    tm.tm_sec = static_cast<int>(parts[5]);
    tm.tm_isdst = -1;  // the hour repeated at a change back is taken once, as mktime picks
    const std::time_t t = std::mktime(&tm);
    if (t < 0) {
        return false;  // never a text of FormatMillis, which refuses such instants
    }
    millis = static_cast<std::int64_t>(t) * 1000 + parts[6];
    return true;
}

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
