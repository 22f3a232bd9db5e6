// libFuzzer target: streams built of frames and junk, cut and paused at
// random, against the framer's promise (tests/fuzz/stream_property.h).
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/stream_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = stowline::testing::CheckStreamProperty(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "property failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
