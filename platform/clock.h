#pragma once
// The wall clock, behind a seam so that tests can move time (midnight, month end).
#include <cstdint>
#include <functional>

namespace stowline::platform {

// Whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t NowSeconds();

// Milliseconds since 1970 of the same clock (whole seconds under a test clock).
std::int64_t NowMillis();
// Replaces the clock for the whole process; an empty function restores the real one.
void SetClockForTesting(std::function<std::int64_t()> clock);

// Milliseconds of a clock that only moves forward (not the wall clock), for
// the ages of connections.
std::int64_t SteadyMillis();

// As SetClockForTesting, for SteadyMillis.
void SetSteadyClockForTesting(std::function<std::int64_t()> clock);

}  // namespace stowline::platform
