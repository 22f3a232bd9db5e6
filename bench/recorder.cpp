// Lines per second appended by the CSV recorder, each figure beside a baseline
// in the same run that writes the same bytes with write() to one file that
// stays open. Usage: bench_recorder [calls-per-case]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recording/recorder.h"
#include "tests/common/record_env.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string CrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        for (char c : l) {
            if (c == '\n') {
                out.push_back('\r');
            }
            out.push_back(c);
        }
    }
    return out;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes the bytes of each call with one write() to one file kept open.
double Baseline(const std::string& path, const std::string& bytesPerCall, long calls) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        if (::write(fd, bytesPerCall.data(), bytesPerCall.size()) !=
            static_cast<ssize_t>(bytesPerCall.size())) {
            std::perror("write");
            std::exit(1);
        }
    }
    const double s = Seconds(start);
    ::close(fd);
    return s;
}

void Print(const char* name, long lines, double recorderSeconds, double baselineSeconds) {
    const double rec = lines / recorderSeconds;
    const double base = lines / baselineSeconds;
    std::printf("%-34s %12.0f %14.0f %8.1fx\n", name, rec, base, base / rec);
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 20000;
    std::string tmpl = (std::filesystem::temp_directory_path() / "stowline-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = tmpl + "/";
    stowline::testing::FolderRecordEnv env(root, "file error: ");

    std::vector<std::string> frame;
    for (int v = 0; v < 24; ++v) {
        frame.push_back("GW000001_1_" + std::to_string(v + 1) + ",2024-3-5 9:7:4.5,12.345\n");
    }
    const std::vector<std::string> one{frame[0]};

    std::printf("%-34s %12s %14s %9s\n", "case (lines/s)", "recorder", "write() open", "ratio");

    // Combined calls: one call with the 24 lines of a record.
    // Outside a frame each call of the sink is a frame of its own.
    stowline::CFileRecordSink single(env);
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        single.AppendRecords("GW000001", frame, 0, 0, 0, 24);
    }
    double rec = Seconds(start);
    double base = Baseline(root + "baseline24.csv", CrLf(frame), calls);
    Print("combined, 24 lines per call", calls * 24, rec, base);

    // The same combined calls batched by frames of 8 records: one open per frame.
    {
        stowline::CFileRecordSink sink(env);
        start = Clock::now();
        for (long i = 0; i < calls; ++i) {
            if (i % 8 == 0) {
                sink.BeginFrame();
            }
            sink.AppendRecords("GW000004", frame, 0, 0, 0, 24);
            if (i % 8 == 7) {
                sink.EndFrame();
            }
        }
        sink.EndFrame();
        rec = Seconds(start);
        Print("combined, frames of 8 calls", calls * 24, rec, base);
    }

    // Per-sensor calls: one line per call, each to its own day file (8 x 24).
    const long sensorCalls = calls * 4;
    start = Clock::now();
    for (long i = 0; i < sensorCalls; ++i) {
        const int pos = static_cast<int>(i % 192);
        single.AppendRecords("GW000002", one, 1, pos / 24, pos % 24, 1);
    }
    rec = Seconds(start);
    base = Baseline(root + "baseline1.csv", CrLf(one), sensorCalls);
    Print("per-sensor, 1 line per call", sensorCalls, rec, base);

    // The same per-sensor calls batched by frames of 8 records x 24 values.
    stowline::CFileRecordSink sink(env);
    start = Clock::now();
    for (long i = 0; i < sensorCalls; ++i) {
        const int pos = static_cast<int>(i % 192);
        if (pos == 0) {
            sink.BeginFrame();
        }
        sink.AppendRecords("GW000003", one, 1, pos / 24, pos % 24, 1);
        if (pos == 191) {
            sink.EndFrame();
        }
    }
    sink.EndFrame();
    rec = Seconds(start);
    Print("per-sensor, frames of 192 calls", sensorCalls, rec, base);

    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return env.errors.empty() ? 0 : 1;
}
