#include "platform/decimal.h"

#include <limits>

namespace stowline::platform {
namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::int64_t ParseDecimal(std::string_view chars) {
    std::size_t i = 0;
    while (i < chars.size() && IsSpace(chars[i])) {
        ++i;
    }
    bool negative = false;
    if (i < chars.size() && (chars[i] == '+' || chars[i] == '-')) {
        negative = chars[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that the lowest value fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (; i < chars.size() && chars[i] >= '0' && chars[i] <= '9'; ++i) {
        const int digit = chars[i] - '0';
        if (value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) {
        return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    }
    if (negative) {
        return value;
    }
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

}  // namespace stowline::platform
