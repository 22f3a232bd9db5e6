// Plays the committed fuzz seed corpus under this build's sanitizers. Each
// seed's name starts with the number of frames it must get recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/receive_harness.h"

namespace stowline::testing {
namespace {

TEST(FuzzCorpus, EverySeedPlaysCleanAndRecordsItsFrames) {
    const std::filesystem::path folder =
        std::filesystem::path(STOWLINE_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        any = true;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        const ReceiveRunResult result =
            RunReceives(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ("", result.problem) << name;
        EXPECT_EQ(std::stoi(name), result.framesRecorded) << name;
    }
    EXPECT_TRUE(any);
}

}  // namespace
}  // namespace stowline::testing
