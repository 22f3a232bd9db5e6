// Local time on Windows: the zone set in Windows, with its rules for every
// year (the C runtime ignores POSIX TZ rules). The tests' zone is a POSIX
// rule evaluated by the program.
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/local_time.h"
#include "platform/tz_rule.h"
#include "platform/win32/wide.h"

namespace stowline::platform {
namespace {

std::mutex g_mutex;
std::optional<TzRule> g_testZone;

// The machine's zone for a year (its rules can differ from year to year),
// read again at most once a second so that a change in the settings takes
// effect while the program runs. The -Ex conversions would take the dynamic
// zone directly, but wine 8 has not got them.
bool MachineZone(int year, TIME_ZONE_INFORMATION& out) {
    using Clock = std::chrono::steady_clock;
    static TIME_ZONE_INFORMATION zone{};
    static int zoneYear = -1;
    static bool ok = false;
    static Clock::time_point last;
    const Clock::time_point now = Clock::now();
    if (zoneYear != year || now - last >= std::chrono::seconds(1)) {
        ok = ::GetTimeZoneInformationForYear(static_cast<USHORT>(year), nullptr, &zone) != 0 ||
             ::GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
        zoneYear = year;
        last = now;
    }
    out = zone;
    return ok;
}

void FromLocalSeconds(std::int64_t local, LocalTime& out) {
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilFromDays(days, out.year, out.month, out.day);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60);
}

constexpr std::int64_t kFileTimeAt1970 = 116444736000000000LL;  // 100 ns since 1601

bool ToSystemTime(std::int64_t seconds, SYSTEMTIME& st) {
    const std::int64_t ticks = seconds * 10000000LL + kFileTimeAt1970;
    if (ticks < 0) {
        return false;
    }
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ::FileTimeToSystemTime(&ft, &st) != 0;
}

bool FromSystemTime(const SYSTEMTIME& st, std::int64_t& seconds) {
    FILETIME ft;
    if (!::SystemTimeToFileTime(&st, &ft)) {
        return false;
    }
    const std::int64_t ticks =
        (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    seconds = (ticks - kFileTimeAt1970) / 10000000LL;
    return true;
}

}  // namespace

bool ToLocalTime(std::int64_t seconds, LocalTime& out) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_testZone) {
            const int offset = UtcOffsetAt(*g_testZone, seconds);
            FromLocalSeconds(seconds + offset, out);
            out.offsetSeconds = offset;
            return true;
        }
    }
    SYSTEMTIME utc, local;
    TIME_ZONE_INFORMATION zone;
    if (!ToSystemTime(seconds, utc) || !MachineZone(utc.wYear, zone) ||
        !::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
        return false;
    }
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    std::int64_t asLocal = 0;
    FromSystemTime(local, asLocal);
    out.offsetSeconds = static_cast<long>(asLocal - seconds);
    return true;
}

bool FromLocalTime(const LocalTime& local, std::int64_t& seconds) {
    const std::int64_t asUtc = DaysFromCivil(local.year, local.month, local.day) * 86400 +
                               local.hour * 3600 + local.minute * 60 + local.second;
    std::optional<TzRule> rule;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        rule = g_testZone;
    }
    if (rule) {
        // The offset at the guess, then at the instant it gives.
        const std::int64_t guess = asUtc - UtcOffsetAt(*rule, asUtc);
        seconds = asUtc - UtcOffsetAt(*rule, guess);
        return true;
    }
    SYSTEMTIME st{}, utc;
    st.wYear = static_cast<WORD>(local.year);
    st.wMonth = static_cast<WORD>(local.month);
    st.wDay = static_cast<WORD>(local.day);
    st.wHour = static_cast<WORD>(local.hour);
    st.wMinute = static_cast<WORD>(local.minute);
    st.wSecond = static_cast<WORD>(local.second);
    TIME_ZONE_INFORMATION zone;
    return MachineZone(local.year, zone) && ::TzSpecificLocalTimeToSystemTime(&zone, &st, &utc) &&
           FromSystemTime(utc, seconds);
}

std::int64_t NextLocalMidnight(std::int64_t now) {
    LocalTime today;
    if (!ToLocalTime(now, today)) {
        return now + 86400;
    }
    int year, month, day;
    CivilFromDays(DaysFromCivil(today.year, today.month, today.day) + 1, year, month, day);
    const std::int64_t localMidnight = DaysFromCivil(year, month, day) * 86400;
    std::int64_t next = now + 86400;
    std::optional<TzRule> rule;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        rule = g_testZone;
    }
    if (rule) {
        // The offset at the guess, then at the instant it gives.
        const std::int64_t guess = localMidnight - UtcOffsetAt(*rule, now);
        next = localMidnight - UtcOffsetAt(*rule, guess);
    } else {
        SYSTEMTIME local{};
        local.wYear = static_cast<WORD>(year);
        local.wMonth = static_cast<WORD>(month);
        local.wDay = static_cast<WORD>(day);
        SYSTEMTIME utc;
        TIME_ZONE_INFORMATION zone;
        if (!MachineZone(year, zone) || !::TzSpecificLocalTimeToSystemTime(&zone, &local, &utc) ||
            !FromSystemTime(utc, next)) {
            next = now + 86400;
        }
    }
    return next > now ? next : now + 86400;
}

void SetTimeZoneForTesting(const std::string& rule) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TzRule parsed;
    if (!rule.empty() && ParseTzRule(rule, parsed)) {
        g_testZone = parsed;
    } else {
        g_testZone.reset();
    }
}

}  // namespace stowline::platform
