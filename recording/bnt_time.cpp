#include "recording/bnt_time.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/local_time.h"

namespace stowline {
namespace {

// 3001-01-01 00:00:00 UTC: the first instant the conversion refuses. The limit
// is kept although the system could go further, so texts stay the same.
constexpr std::int64_t kFirstRefusedSecond = 32535216000;

// What an instant the conversion refuses shows: the fallback texts.
constexpr platform::LocalTime kRefused{0, 0, 0, -1, -1, -1, 0};

platform::LocalTime LocalFields(std::int64_t seconds) {
    platform::LocalTime t;
    if (seconds < 0 || seconds >= kFirstRefusedSecond || !platform::ToLocalTime(seconds, t)) {
        return kRefused;
    }
    return t;
}

// Digits with an optional leading minus, the whole of text; false otherwise.
bool WholeInteger(std::string_view text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

}  // namespace

std::string Iso8601Millis(std::int64_t millis) {
    // Floored, without stepping past the 64-bit range at its lowest end.
    int milliseconds = static_cast<int>(millis % 1000);
    std::int64_t seconds = millis / 1000;
    if (milliseconds < 0) {
        milliseconds += 1000;
        seconds -= 1;
    }
    const platform::LocalTime f = LocalFields(seconds);
    if (f.hour < 0) {
        return {};
    }
    const long offset = f.offsetSeconds < 0 ? -f.offsetSeconds : f.offsetSeconds;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", f.year,
                  f.month, f.day, f.hour, f.minute, f.second, milliseconds,
                  f.offsetSeconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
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
    platform::LocalTime local;
    local.year = static_cast<int>(parts[0]);
    local.month = static_cast<int>(parts[1]);
    local.day = static_cast<int>(parts[2]);
    local.hour = static_cast<int>(parts[3]);
    local.minute = static_cast<int>(parts[4]);
    local.second = static_cast<int>(parts[5]);
    std::int64_t t = 0;
    if (!platform::FromLocalTime(local, t) || t < 0) {
        return false;  // never a text of FormatMillis, which refuses such instants
    }
    millis = t * 1000 + parts[6];
    return true;
}

std::string CBntTime::GetNowText() const {
    const platform::LocalTime f = LocalFields(platform::NowSeconds());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%dy%dm%dd%dh%dm%ds", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return buf;
}

std::string CBntTime::GetTodayText() const {
    const platform::LocalTime f = LocalFields(platform::NowSeconds());
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d%02d%02d", f.year, f.month, f.day);
    return buf;
}

std::string CBntTime::FormatMillis(std::int64_t millis) const {
    // Both truncate toward zero: -5 gives 0 seconds and a remainder of -5.
    const std::int64_t seconds = millis / 1000;
    const int remainder = static_cast<int>(millis % 1000);
    const platform::LocalTime f = LocalFields(seconds);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d.%d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, remainder);
    return buf;
}

}  // namespace stowline
