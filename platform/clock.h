#pragma once
// The wall clock, behind a seam so that tests can move time (midnight, month end).
#include <cstdint>
#include <functional>

namespace stowline::platform {

// Whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t NowSeconds();

// Replaces the clock for the whole process; an empty function restores the real one.
void SetClockForTesting(std::function<std::int64_t()> clock);

}  // namespace stowline::platform
