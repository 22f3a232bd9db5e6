#include "net/connection_stats.h"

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

}  // namespace stowline
