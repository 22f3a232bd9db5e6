#pragma once
// The wait for a day file that another program holds for a moment: its lock
// on Linux, its share mode on Windows. Tried again in waits that double from
// 50 us, within DayFile::kLockRetryMicros in all, so that a holder for good
// costs the frame no more than that.
#include <algorithm>

#include "platform/day_file.h"

namespace stowline::platform {

// Calls `attempt` (0 or the system's error code) until it succeeds, fails for
// a reason `held` does not name, or the time is spent; `wait(us)` waits
// between tries. Returns the last result and, in `waited`, the microseconds
// waited.
template <typename Attempt, typename Held, typename Wait>
int RetryWhileHeld(Attempt attempt, Held held, Wait wait, long& waited) {
    waited = 0;
    long step = 50;
    for (;;) {
        const int err = attempt();
        if (err == 0 || !held(err) || waited >= DayFile::kLockRetryMicros) {
            return err;
        }
        step = std::min(step, DayFile::kLockRetryMicros - waited);
        wait(step);
        waited += step;
        step *= 2;
    }
}

}  // namespace stowline::platform
