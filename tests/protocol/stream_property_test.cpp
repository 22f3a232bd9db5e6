// The fuzz target's property over inputs of a fixed generator, so that every
// build checks it under its own sanitizers (the fuzzer explores further).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/fuzz/stream_property.h"

namespace stowline::testing {
namespace {

TEST(StreamProperty, FramesAmongJunkCutsAndPausesComeOnceUnderTheirOwnId) {
    std::uint32_t seed = 27;
    for (int run = 0; run < 3000; ++run) {
        std::vector<std::uint8_t> input(16 + run % 200);
        for (std::uint8_t& byte : input) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        const std::string problem = CheckStreamProperty(input.data(), input.size());
        ASSERT_EQ("", problem) << "run " << run;
    }
}

}  // namespace
}  // namespace stowline::testing
