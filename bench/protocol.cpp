// Nanoseconds per received frame through ProcessReceivedFrame, with in-memory
// trace boxes, with and without the real recorder writing day files to a
// temporary folder, beside a baseline in the same run that only copies and
// checksums the same bytes.
// Usage: bench_protocol [frames-per-case]
//        bench_protocol files|nofiles <case 0..3> <frames>   (one case alone: strace -c, perf)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/txrx_monitor.h"
#include "recording/recorder.h"
#include "tests/common/record_env.h"
#include "tests/protocol/fakes.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace stowline;
using stowline::testing::FakeGatewayLink;
using stowline::testing::FakeMonitorView;
using stowline::testing::FakeRecordingOptions;
using stowline::testing::FolderRecordEnv;

// Takes the readings and drops them: the protocol work alone.
class DiscardSink : public IRecordSink {
  public:
    bool AppendRecords(const std::string&, const std::vector<std::string>& lines, int, int, int,
                       int) override {
        lines_ += lines.size();
        return true;
    }
    std::size_t lines_ = 0;
};

struct Case {
    const char* name;
    std::string frame;
    int bySensors;
};

double NsPerFrame(Clock::time_point start, long frames) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(frames);
}

double Baseline(const std::string& frame, long frames) {
    std::uint8_t copy[256];
    unsigned sink = 0;
    const auto start = Clock::now();
    for (long i = 0; i < frames; ++i) {
        std::memcpy(copy, frame.data(), frame.size());
        asm volatile("" : : "r"(copy) : "memory");
        sink += FrameChecksum(copy + 1, frame.size() - 3);
    }
    const double ns = NsPerFrame(start, frames);
    asm volatile("" : : "r"(sink));
    return ns;
}

double Run(const Case& c, IRecordSink& sink, long frames) {
    FakeMonitorView view;
    FakeGatewayLink link;
    link.ids[1] = "RTU00001";  // registered: every frame is a data frame
    FakeRecordingOptions options;
    options.bySensors = c.bySensors;
    options.unixFormat = std::getenv("BENCH_UNIX") ? 1 : 0;
    CTxRxMonitorDlg monitor(view, link, sink, options);
    monitor.OnInitDialog();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.frame.data());
    const int count = static_cast<int>(c.frame.size());
    const auto start = Clock::now();
    for (long i = 0; i < frames; ++i) {
        monitor.ProcessReceivedFrame(1, bytes, count);
    }
    return NsPerFrame(start, frames);
}

std::vector<Case> Cases() {
    const std::string example = stowline::testing::InboundFrame(
        "RTU00001", 0x31, "1700000000\t7\t#1A#23.5,45.2\t#0B#1,2\t");
    const std::string big =
        stowline::testing::InboundFrame("RTU00001", 0x31, stowline::testing::EightRecordBody());
    return {{"56-byte example, per gateway", example, 0},
            {"56-byte example, per sensor", example, 1},
            {"256-byte frame, per gateway", big, 0},
            {"256-byte frame, per sensor", big, 1}};
}

}  // namespace

int main(int argc, char** argv) {
    char folderTemplate[] = "/tmp/stowline-bench-protocol-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = std::string(folderTemplate) + "/";
    FolderRecordEnv env(folder, "file error: ");
    const std::vector<Case> cases = Cases();

    if (argc == 4 && (std::strcmp(argv[1], "files") == 0 || std::strcmp(argv[1], "nofiles") == 0)) {
        const Case& c = cases.at(static_cast<std::size_t>(std::atoi(argv[2])) % cases.size());
        CFileRecordSink files(env);
        DiscardSink discard;
        if (argv[1][0] == 'f') {
            Run(c, files, std::atol(argv[3]));
        } else {
            Run(c, discard, std::atol(argv[3]));
        }
        std::filesystem::remove_all(folderTemplate);
        return env.errors.empty() ? 0 : 1;
    }

    const long frames = argc > 1 ? std::atol(argv[1]) : 200000;
    const long fileFrames = std::max(1L, frames / 100);
    std::printf("%-30s %8s %6s %12s %12s %14s\n", "case", "bytes", "lines", "baseline ns",
                "no files ns", "with files ns");
    for (const Case& c : cases) {
        DiscardSink discard;
        Run(c, discard, 1000);  // warm-up
        const double baseline = Baseline(c.frame, frames);
        discard.lines_ = 0;
        const double protocol = Run(c, discard, frames);
        CFileRecordSink files(env);
        const double withFiles = Run(c, files, fileFrames);
        std::printf("%-30s %8zu %6zu %12.1f %12.1f %14.1f\n", c.name, c.frame.size(),
                    discard.lines_ / static_cast<std::size_t>(frames), baseline, protocol,
                    withFiles);
    }
    std::filesystem::remove_all(folderTemplate);
    return env.errors.empty() ? 0 : 1;
}
