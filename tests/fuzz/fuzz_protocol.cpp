// libFuzzer target: any bytes on any sequence of receives and closes.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/receive_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const stowline::testing::ReceiveRunResult result = stowline::testing::RunReceives(data, size);
    if (!result.problem.empty()) {
        std::fprintf(stderr, "check failed: %s\n", result.problem.c_str());
        std::abort();
    }
    return 0;
}
