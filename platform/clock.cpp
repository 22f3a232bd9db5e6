#include "platform/clock.h"

#include <ctime>
#include <utility>

namespace stowline::platform {
namespace {
std::function<std::int64_t()>& TestClock() {
    static std::function<std::int64_t()> clock;
    return clock;
}
}  // namespace

std::int64_t NowSeconds() {
    if (auto& clock = TestClock()) {
        return clock();
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

void SetClockForTesting(std::function<std::int64_t()> clock) {
    TestClock() = std::move(clock);
}

}  // namespace stowline::platform
