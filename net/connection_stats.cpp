#include "net/connection_stats.h"

#include <ctime>

namespace stowline {

const char* TimeSyncText(TimeSync t) {
    switch (t) {
        case TimeSync::kSent:
            return "yes";
        case TimeSync::kNoFreeLabel:
            return "no free label";
        case TimeSync::kLinkDown:
            return "link down";
        case TimeSync::kNotYet:
            break;
    }
    return "not yet";
}

std::int64_t NextLocalMidnight(std::int64_t now) {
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

}  // namespace stowline
