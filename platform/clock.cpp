#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace stowline::platform {
namespace {
std::function<std::int64_t()>& TestClock() {
    static std::function<std::int64_t()> clock;
    return clock;
}
std::function<std::int64_t()>& TestSteadyClock() {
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

std::int64_t NowMillis() {
    if (auto& clock = TestClock()) {
        return clock() * 1000;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SetClockForTesting(std::function<std::int64_t()> clock) {
    TestClock() = std::move(clock);
}

std::int64_t SteadyMillis() {
    if (auto& clock = TestSteadyClock()) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetSteadyClockForTesting(std::function<std::int64_t()> clock) {
    TestSteadyClock() = std::move(clock);
}

}  // namespace stowline::platform
