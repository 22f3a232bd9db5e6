// Tools that look at the program from outside while it records: whatever
// resolves its /proc/PID/fd links (ss -p, lsof, monitoring agents) briefly
// holds a reference to a day file it has just closed.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// Reads every /proc/<pid>/fd link over and over, as `ss -p` and `lsof` do.
class FdLinkReader {
  public:
    FdLinkReader(pid_t pid, int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, pid] {
                const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
                while (!stop_) {
                    std::error_code ec;
                    for (const auto& e : fs::directory_iterator(dir, ec)) {
                        std::error_code ec2;
                        [[maybe_unused]] const fs::path target = fs::read_symlink(e.path(), ec2);
                        ++reads_;
                    }
                }
            });
        }
    }
    ~FdLinkReader() {
        stop_ = true;
        for (auto& t : threads_) {
            t.join();
        }
    }
    long long Reads() const { return reads_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> reads_{0};
    std::vector<std::thread> threads_;
};

// Gateways at full speed while four threads resolve the program's fd links:
// every reading sent is in the day files and no file error is reported.
TEST(PassingTools, ResolvingFdLinksUnderLoadLosesNoReading) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    program.args = {"--headless"};
    ASSERT_TRUE(program.Start(port)) << program.Output();
    long long sent = 0;
    {
        FdLinkReader reader(program.Pid(), 4);
        SimulatorRun sim({"-n", "20", "-f", "0", "-r", "0", "-d", "3", "-q",
                          "127.0.0.1:" + std::to_string(port)},
                         tmp.File("sim.txt"));
        int exitCode = -1;
        ASSERT_TRUE(sim.Wait(30000, &exitCode)) << sim.Output();
        sent = SummaryFigure(sim.Output(), "frames sent ");
        ASSERT_GT(sent, 1000) << sim.Output();
        EXPECT_GT(reader.Reads(), 1000);
    }
    // Two lines a frame.
    const auto want = static_cast<std::size_t>(2 * sent);
    EXPECT_TRUE(WaitFor([&] { return ScanDayFiles(backup).LineCount() >= want; }, 15000));
    const DayScan scan = ScanDayFiles(backup);
    EXPECT_EQ(want, scan.LineCount());
    EXPECT_TRUE(scan.problems.empty());
    EXPECT_TRUE(program.FileErrors().empty()) << program.Output();
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
