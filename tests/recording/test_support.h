#pragma once
// Helpers for the recording tests: a scratch folder, a settable clock and
// zone, and a recorder environment that keeps the reports.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/program_folder.h"
#include "recording/recorder.h"

#include "tests/common/temp_dir.h"

namespace stowline::testing {

// The zone for the test (a POSIX rule; on Linux also a zone name), the
// machine's given back afterwards.
class ScopedTz {
  public:
    explicit ScopedTz(const char* tz) { platform::SetTimeZoneForTesting(tz); }
    ~ScopedTz() { platform::SetTimeZoneForTesting(""); }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;
};

// The clock stands still at the given second until Set moves it.
class ScopedClock {
  public:
    explicit ScopedClock(std::int64_t seconds) : now_(std::make_shared<std::int64_t>(seconds)) {
        auto now = now_;
        platform::SetClockForTesting([now] { return *now; });
    }
    ~ScopedClock() { platform::SetClockForTesting({}); }
    void Set(std::int64_t seconds) { *now_ = seconds; }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    std::shared_ptr<std::int64_t> now_;
};

struct Report {
    std::string path;
    std::string reason;
};

class FakeEnv : public IRecordEnv {
  public:
    explicit FakeEnv(std::string backupFolder) : folder(std::move(backupFolder)) {}
    std::string BackupFolder() const override { return folder; }
    void ReportFileError(const std::string& path, const std::string& reason) override {
        reports.push_back({path, reason});
    }
    std::string folder;
    std::vector<Report> reports;
};

// A path written with "/" as the recorder makes it: with the system's
// separator ("\\" on Windows).
inline std::string Native(std::string path) {
    std::replace(path.begin(), path.end(), '/', platform::kPathSeparator);
    return path;
}

// A path in UTF-8, as the program's are, taken as such on Windows too (where
// a path made of a narrow string, and the narrow file streams, read its bytes
// in another code page).
inline std::filesystem::path Utf8Path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

inline std::optional<std::string> ReadAll(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below root, as paths relative to it.
inline std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            out.push_back(std::filesystem::relative(e.path(), root).string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// 2024-03-05 12:00:00 UTC
constexpr std::int64_t kMarch5Noon = 1709640000;

}  // namespace stowline::testing
