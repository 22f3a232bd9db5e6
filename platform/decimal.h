#pragma once
// Decimal text to a number as the C runtime's atoi family reads it.
#include <cstdint>
#include <string_view>

namespace stowline::platform {

// Leading white space, one optional sign, then decimal digits up to the first
// other character; no digits give 0. Values beyond the 64-bit range stop at
// its limits, where the C runtime would be undefined.
std::int64_t ParseDecimal(std::string_view chars);

}  // namespace stowline::platform
