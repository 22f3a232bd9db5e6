// bench_day_files: the recorder's day-file path per frame, on the platform's
// own file layer (Linux natively, Windows under wine): frames of 8 reading
// lines to one gateway's day file, each frame written alone (open, lock or
// share mode, one write, close) and in batches of 8 frames (one of each per
// batch), microseconds per frame.
//   bench_day_files [FRAMES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recording/recorder.h"
#include "tests/common/record_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds per frame for `frames` frames, `perBatch` frames a batch (1: none).
double Run(const std::string& folder, long frames, int perBatch) {
    stowline::testing::FolderRecordEnv env(folder, "bench_day_files: ");
    stowline::CFileRecordSink sink(env);
    const std::vector<std::string> lines(8, "RTU00001_A_1,1700000000000,23.5\n");
    std::vector<bool> failed;
    const auto start = Clock::now();
    for (long f = 0; f < frames;) {
        if (perBatch > 1) {
            sink.BeginBatch();
        }
        for (int i = 0; i < perBatch && f < frames; ++i, ++f) {
            sink.BeginFrame();
            sink.AppendRecords("RTU00001", lines, 0, 0, 0, static_cast<int>(lines.size()));
            sink.EndFrame();
        }
        if (perBatch > 1) {
            sink.EndBatch(failed);
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           static_cast<double>(frames);
}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 20000;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "stowline-bench-day-files";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string folder =
        dir.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    Run(folder, frames / 10, 1);  // folders made, caches warm
    const double alone = Run(folder, frames, 1);
    const double batched = Run(folder, frames, 8);
    std::printf("RESULT frames=%ld alone_us_per_frame=%.2f batched8_us_per_frame=%.2f\n", frames,
                alone, batched);
    std::filesystem::remove_all(dir);
    return 0;
}
