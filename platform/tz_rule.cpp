#include "platform/tz_rule.h"

#include <cctype>

namespace stowline::platform {
namespace {

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Reads digits into value; false when there are none.
bool Number(std::string_view& s, int& value) {
    value = 0;
    std::size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n])) && n < 6) {
        value = value * 10 + (s[n] - '0');
        ++n;
    }
    s.remove_prefix(n);
    return n > 0;
}

bool Name(std::string_view& s) {
    std::size_t n = 0;
    if (!s.empty() && s[0] == '<') {
        n = s.find('>');
        if (n == std::string_view::npos) {
            return false;
        }
        s.remove_prefix(n + 1);
        return true;
    }
    while (n < s.size() && std::isalpha(static_cast<unsigned char>(s[n]))) {
        ++n;
    }
    s.remove_prefix(n);
    return n >= 3;
}

// [+-]hh[:mm[:ss]] as seconds.
bool Time(std::string_view& s, int& seconds) {
    int sign = 1;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    int h = 0, m = 0, sec = 0;
    if (!Number(s, h)) {
        return false;
    }
    if (!s.empty() && s[0] == ':') {
        s.remove_prefix(1);
        if (!Number(s, m)) {
            return false;
        }
        if (!s.empty() && s[0] == ':') {
            s.remove_prefix(1);
            if (!Number(s, sec)) {
                return false;
            }
        }
    }
    seconds = sign * (h * 3600 + m * 60 + sec);
    return true;
}

bool Transition(std::string_view& s, TzRule::When& w) {
    if (!s.empty() && s[0] == 'M') {
        s.remove_prefix(1);
        w.kind = TzRule::When::kMonthWeekDay;
        if (!Number(s, w.month) || s.empty() || s[0] != '.') {
            return false;
        }
        s.remove_prefix(1);
        if (!Number(s, w.week) || s.empty() || s[0] != '.') {
            return false;
        }
        s.remove_prefix(1);
        if (!Number(s, w.weekday) || w.month < 1 || w.month > 12 || w.week < 1 || w.week > 5 ||
            w.weekday > 6) {
            return false;
        }
    } else if (!s.empty() && s[0] == 'J') {
        s.remove_prefix(1);
        w.kind = TzRule::When::kJulianNoLeap;
        if (!Number(s, w.day) || w.day < 1 || w.day > 365) {
            return false;
        }
    } else {
        w.kind = TzRule::When::kDayOfYear;
        if (!Number(s, w.day) || w.day > 365) {
            return false;
        }
    }
    w.time = 7200;
    if (!s.empty() && s[0] == '/') {
        s.remove_prefix(1);
        return Time(s, w.time);
    }
    return true;
}

// The transition's instant in the local time that is in force before it,
// as seconds since 1970 counted in that local time.
std::int64_t LocalInstant(const TzRule::When& w, int year) {
    std::int64_t day = 0;
    switch (w.kind) {
        case TzRule::When::kMonthWeekDay: {
            const std::int64_t first = DaysFromCivil(year, w.month, 1);
            const int firstWeekday =
                static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01: Thursday
            day = first + (w.weekday - firstWeekday + 7) % 7 + 7 * (w.week - 1);
            static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const int inMonth = kDays[w.month - 1] + (w.month == 2 && IsLeap(year) ? 1 : 0);
            while (day >= first + inMonth) {
                day -= 7;  // week 5: the last one
            }
            break;
        }
        case TzRule::When::kJulianNoLeap:
            day = DaysFromCivil(year, 1, 1) + w.day - 1 + (IsLeap(year) && w.day >= 60 ? 1 : 0);
            break;
        case TzRule::When::kDayOfYear:
            day = DaysFromCivil(year, 1, 1) + w.day;
            break;
    }
    return day * 86400 + w.time;
}

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day) {
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153u * static_cast<unsigned>(month + (month > 2 ? -3 : 9)) + 2u) / 5u +
                         static_cast<unsigned>(day) - 1u;
    const unsigned doe = yoe * 365u + yoe / 4u - yoe / 100u + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

bool ParseTzRule(std::string_view s, TzRule& rule) {
    rule = TzRule{};
    if (!s.empty() && s[0] == ':') {
        return false;  // a zone file: not read here
    }
    if (!Name(s)) {
        return false;
    }
    if (s.empty()) {
        return true;  // "UTC", "GMT": no offset
    }
    int offset = 0;
    if (!Time(s, offset)) {
        return false;
    }
    rule.stdOffset = -offset;
    if (s.empty()) {
        return true;
    }
    if (!Name(s)) {
        return false;
    }
    rule.hasDst = true;
    rule.dstOffset = rule.stdOffset + 3600;
    if (!s.empty() && s[0] != ',') {
        if (!Time(s, offset)) {
            return false;
        }
        rule.dstOffset = -offset;
    }
    if (s.empty()) {
        // The United States' rule, as the C libraries assume without one.
        rule.start = {TzRule::When::kMonthWeekDay, 3, 2, 0, 0, 7200};
        rule.end = {TzRule::When::kMonthWeekDay, 11, 1, 0, 0, 7200};
        return true;
    }
    s.remove_prefix(1);
    if (!Transition(s, rule.start) || s.empty() || s[0] != ',') {
        return false;
    }
    s.remove_prefix(1);
    return Transition(s, rule.end) && s.empty();
}

int UtcOffsetAt(const TzRule& rule, std::int64_t utc) {
    if (!rule.hasDst) {
        return rule.stdOffset;
    }
    int year, month, day;
    CivilFromDays((utc + rule.stdOffset) / 86400 - ((utc + rule.stdOffset) % 86400 < 0 ? 1 : 0),
                  year, month, day);
    const std::int64_t start = LocalInstant(rule.start, year) - rule.stdOffset;
    const std::int64_t end = LocalInstant(rule.end, year) - rule.dstOffset;
    const bool dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
    return dst ? rule.dstOffset : rule.stdOffset;
}

}  // namespace stowline::platform
