#include "recording/recorder.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/day_file.h"
#include "test_support.h"
#include "tests/common/file_size_limit.h"

namespace stowline {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnv;
using testing::FilesBelow;
using testing::kMarch5Noon;
using testing::ReadAll;
using testing::ScopedClock;
using testing::ScopedTz;
using testing::TempDir;

using testing::Native;

const std::string kDay = Native("Korvane/2024/03/20240305_");

class RecorderTest : public ::testing::Test {
  protected:
    ScopedTz tz_{"UTC"};
    ScopedClock clock_{kMarch5Noon};
    TempDir dir_;
    FakeEnv env_{dir_.Folder()};
    // Outside a frame each call is a frame of its own: open, write, close.
    CFileRecordSink records_{env_};

    std::string File(const std::string& name) const { return dir_.Folder() + kDay + name; }
    std::string ReportsText() const {
        std::string s;
        for (const auto& r : env_.reports) {
            s += r.path + ": " + r.reason + "\n";
        }
        return s;
    }
};

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(testing::Utf8Path(path).parent_path());
    std::ofstream(testing::Utf8Path(path), std::ios::binary) << bytes;
}

TEST_F(RecorderTest, FileNamePerGatewayOrPerSensor) {
    struct Case {
        int bySensor, recordPos, valuePos;
        const char* name;
    } const cases[] = {
        {0, 0, 2, "GW000001.csv"}, {1, 0, 2, "GW000001_1_3.csv"}, {1, 7, 23, "GW000001_8_24.csv"},
        {2, 0, 2, "GW000001.csv"}, {-1, 3, 3, "GW000001.csv"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        env_.folder = dir.Folder();
        EXPECT_TRUE(
            records_.AppendRecords("GW000001", {"x\n"}, c.bySensor, c.recordPos, c.valuePos, 1));
        EXPECT_EQ(FilesBelow(dir.Path()), std::vector<std::string>{kDay + c.name}) << c.bySensor;
    }
    EXPECT_TRUE(env_.reports.empty()) << ReportsText();
}

TEST_F(RecorderTest, BackupFolderIsJoinedAsGivenAndReadOnEveryCall) {
    // Without a trailing "/" the root sits beside the folder; a doubled "/" is harmless.
    ASSERT_TRUE(records_.AppendRecords("G1", {"a\n"}, 0, 0, 0, 1));
    env_.folder = dir_.Path() + "/data";
    ASSERT_TRUE(records_.AppendRecords("G1", {"b\n"}, 0, 0, 0, 1));
    env_.folder = dir_.Path() + "/sub//";
    fs::create_directory(dir_.Path() + "/sub");
    ASSERT_TRUE(records_.AppendRecords("G1", {"c\n"}, 0, 0, 0, 1));
    EXPECT_EQ(ReadAll(dir_.Folder() + kDay + "G1.csv"), "a\r\n");
    EXPECT_EQ(ReadAll(dir_.Path() + "/data" + kDay + "G1.csv"), "b\r\n");
    EXPECT_EQ(ReadAll(dir_.Path() + "/sub/" + kDay + "G1.csv"), "c\r\n");
    EXPECT_FALSE(fs::exists(dir_.Path() + "/data"));
    EXPECT_TRUE(env_.reports.empty()) << ReportsText();
}

TEST_F(RecorderTest, LinesAreAppendedByteForByteWithCrLf) {
    WriteFile(File("GW1.csv"), "old line\r\n");
    const std::vector<std::string> lines = {
        "GW1_1_1,2024-3-5 9:7:4.5,12.5\n",
        std::string("\xE9\xFF\x01 raw\n"),
        "no final feed",
        "continues\n",
        "two\nfeeds\r\n",
        "never written\n",
    };
    ASSERT_TRUE(records_.AppendRecords("GW1", lines, 0, 0, 0, 5));
    EXPECT_EQ(ReadAll(File("GW1.csv")),
              "old line\r\nGW1_1_1,2024-3-5 9:7:4.5,12.5\r\n\xE9\xFF\x01 raw\r\n"
              "no final feedcontinues\r\ntwo\r\nfeeds\r\r\n");
    // A count beyond the array writes what there is.
    ASSERT_TRUE(records_.AppendRecords("GW1", {"last\n"}, 0, 0, 0, 9));
    EXPECT_TRUE(ReadAll(File("GW1.csv"))->ends_with("feeds\r\r\nlast\r\n"));
}

TEST_F(RecorderTest, CountZeroOrLessMakesFoldersAndFileButWritesNothing) {
    for (int count : {0, -3}) {
        TempDir dir;
        env_.folder = dir.Folder();
        ASSERT_TRUE(records_.AppendRecords("GW1", {"x\n"}, 0, 0, 0, count));
        EXPECT_EQ(ReadAll(dir.Folder() + kDay + "GW1.csv"), "") << count;
        ASSERT_TRUE(records_.AppendRecords("GW1", {"y\n"}, 0, 0, 0, 1));
        ASSERT_TRUE(records_.AppendRecords("GW1", {"z\n"}, 0, 0, 0, count));
        EXPECT_EQ(ReadAll(dir.Folder() + kDay + "GW1.csv"), "y\r\n") << count;
    }
}

TEST_F(RecorderTest, HighBytesOfTheIdBecomeUtf8InTheFileName) {
    ASSERT_TRUE(records_.AppendRecords("GW\xE9\xFF", {"v\xE9\n"}, 1, 0, 0, 1));
    EXPECT_EQ(FilesBelow(dir_.Path()),
              std::vector<std::string>{kDay + "GW\xC3\xA9\xC3\xBF_1_1.csv"});
    EXPECT_EQ(ReadAll(File("GW\xC3\xA9\xC3\xBF_1_1.csv")), "v\xE9\r\n");
}

TEST_F(RecorderTest, DayStampAtMidnightAndMonthEnd) {
    clock_.Set(1706745599);  // 2024-01-31 23:59:59
    // Readings stamped after midnight still go to the day of the call.
    ASSERT_TRUE(records_.AppendRecords("GW1", {"G,2024-2-1 0:0:1.0,1\n"}, 0, 0, 0, 1));
    clock_.Set(1706745600);  // 2024-02-01 00:00:00: new month folder, new file
    ASSERT_TRUE(records_.AppendRecords("GW1", {"G,2024-2-1 0:0:2.0,2\n"}, 0, 0, 0, 1));
    EXPECT_EQ(FilesBelow(dir_.Path()),
              (std::vector<std::string>{Native("Korvane/2024/01/20240131_GW1.csv"),
                                        Native("Korvane/2024/02/20240201_GW1.csv")}));
    EXPECT_EQ(ReadAll(dir_.Folder() + "Korvane/2024/01/20240131_GW1.csv"),
              "G,2024-2-1 0:0:1.0,1\r\n");
    EXPECT_EQ(ReadAll(dir_.Folder() + "Korvane/2024/02/20240201_GW1.csv"),
              "G,2024-2-1 0:0:2.0,2\r\n");
}

TEST_F(RecorderTest, IdsThatCouldLeaveTheRecordRootAreRefused) {
    const std::string backup = dir_.Path() + "/a/b/";
    fs::create_directories(backup);
    env_.folder = backup;
    const std::string ids[] = {
        "../../x1", "a/b",    "..\\..\\", "GW\t0001", "C:x", "a*b",
        "a?b",      "a\"b",   "a<b",      "a>b",      "a|b", std::string("GW\0x", 4),
        "\x1f",     "/etc/x",
    };
    for (const auto& id : ids) {
        env_.reports.clear();
        EXPECT_FALSE(records_.AppendRecords(id, {"x\n"}, 0, 0, 0, 1)) << id;
        ASSERT_EQ(env_.reports.size(), 1u) << id;
        EXPECT_EQ(env_.reports[0].path, backup + kDay + id + ".csv");
        EXPECT_FALSE(env_.reports[0].reason.empty());
    }
    EXPECT_TRUE(FilesBelow(dir_.Path()).empty());
    EXPECT_FALSE(fs::exists(backup + "Korvane"));
    EXPECT_TRUE(records_.AppendRecords("GW1", {"x\n"}, 0, 0, 0, 1));
}

TEST_F(RecorderTest, MissingOrUnusableBackupFolderIsReportedAndRecovers) {
    struct Case {
        const char* name;
        bool plainFile;  // a plain file where the folder should be
        std::string reason;
    } const cases[] = {
#ifdef _WIN32
        // Windows tells both as a path that is not there.
        {"missing", false, platform::ErrorText(ERROR_PATH_NOT_FOUND)},
        {"plain", true, platform::ErrorText(ERROR_PATH_NOT_FOUND)},
#else
        {"missing", false, "No such file or directory"},
        {"plain", true, "Not a directory"},
#endif
    };
    for (const auto& c : cases) {
        const std::string backup = dir_.Path() + "/" + c.name + "/";
        if (c.plainFile) {
            WriteFile(dir_.Path() + "/" + c.name, "not a folder");
        }
        env_.folder = backup;
        env_.reports.clear();
        EXPECT_FALSE(records_.AppendRecords("GW1", {"lost\n"}, 0, 0, 0, 1));
        ASSERT_EQ(env_.reports.size(), 1u) << c.name;
        EXPECT_EQ(env_.reports[0].path, backup + kDay + "GW1.csv");
        EXPECT_NE(env_.reports[0].reason.find(c.reason), std::string::npos)
            << env_.reports[0].reason;
        // The backup folder itself is never created.
        EXPECT_EQ(fs::is_directory(dir_.Path() + "/" + c.name), false);

        fs::remove(dir_.Path() + "/" + c.name);
        fs::create_directory(dir_.Path() + "/" + c.name);
        EXPECT_TRUE(records_.AppendRecords("GW1", {"kept\n"}, 0, 0, 0, 1));
        EXPECT_EQ(ReadAll(backup + kDay + "GW1.csv"), "kept\r\n");
    }
}

// Holds the file as another program writing it would: a flock through its
// own open file description on Linux; on Windows open for writing, sharing
// reading only.
class ForeignLock {
  public:
    explicit ForeignLock(const std::string& path) {
#ifdef _WIN32
        h_ = ::CreateFileW(std::filesystem::path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok_ = h_ != INVALID_HANDLE_VALUE;
#else
        fd_ = ::open(path.c_str(), O_RDWR);
        ok_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
    }
    ~ForeignLock() {
        Release();
    }
    void Release() {
#ifdef _WIN32
        if (h_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h_);
            h_ = INVALID_HANDLE_VALUE;
        }
#else
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
#endif
    }
    bool ok() const {
        return ok_;
    }

  private:
#ifdef _WIN32
    HANDLE h_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool ok_ = false;
};

TEST_F(RecorderTest, FileLockedByAnotherProgramIsReportedOthersUnaffected) {
    WriteFile(File("GW1.csv"), "before\r\n");
    ForeignLock lock(File("GW1.csv"));
    ASSERT_TRUE(lock.ok());
    EXPECT_FALSE(records_.AppendRecords("GW1", {"lost\n"}, 0, 0, 0, 1));
    ASSERT_EQ(env_.reports.size(), 1u);
    EXPECT_EQ(env_.reports[0].path, File("GW1.csv"));
    EXPECT_NE(env_.reports[0].reason.find("locked by another program"), std::string::npos);
    EXPECT_TRUE(records_.AppendRecords("GW2", {"other\n"}, 0, 0, 0, 1));
    EXPECT_EQ(ReadAll(File("GW2.csv")), "other\r\n");

    lock.Release();
    EXPECT_TRUE(records_.AppendRecords("GW1", {"after\n"}, 0, 0, 0, 1));
    EXPECT_EQ(ReadAll(File("GW1.csv")), "before\r\nafter\r\n");
    EXPECT_EQ(env_.reports.size(), 1u) << ReportsText();
}

// Symbolic links to a device and FIFOs: Linux only (wine shows a link as the
// file it points to; the Win32 layer's own tests refuse reparse points).
#ifndef _WIN32
// Whatever a link at the day file points to (here a device), it is not followed.
TEST_F(RecorderTest, SymbolicLinkAtTheDayFileIsRefused) {
    fs::create_directories(fs::path(File("GW1.csv")).parent_path());
    fs::create_symlink("/dev/full", File("GW1.csv"));
    EXPECT_FALSE(records_.AppendRecords("GW1", {"x\n"}, 0, 0, 0, 1));
    ASSERT_EQ(env_.reports.size(), 1u);
    EXPECT_EQ(env_.reports[0].path, File("GW1.csv"));
    EXPECT_EQ(env_.reports[0].reason, "a symbolic link, which is not followed");
}

// Without a reader the open itself fails; with one it succeeds, and only the
// type check after it keeps the lines from going down the pipe.
TEST_F(RecorderTest, FifoAtTheDayFileIsRefusedWithOrWithoutAReader) {
    fs::create_directories(fs::path(File("GW1.csv")).parent_path());
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "with a reader" : "without a reader");
        env_.reports.clear();
        const std::string path = File(withReader ? "GW2.csv" : "GW1.csv");
        ASSERT_EQ(0, ::mkfifo(path.c_str(), 0666));
        const int reader = withReader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(withReader, reader >= 0);
        EXPECT_FALSE(records_.AppendRecords(withReader ? "GW2" : "GW1", {"x\n"}, 0, 0, 0, 1));
        ASSERT_EQ(env_.reports.size(), 1u);
        EXPECT_EQ(env_.reports[0].path, path);
        EXPECT_EQ(env_.reports[0].reason, "not a regular file");
        if (reader >= 0) {
            char byte;
            EXPECT_GE(0, ::read(reader, &byte, 1)) << "a line went into the FIFO";
            ::close(reader);
        }
    }
}

#endif

using testing::ScopedFileSizeLimit;

TEST_F(RecorderTest, WriteStoppingPartWayLeavesNoPartialLine) {
    WriteFile(File("GW1.csv"), "old\r\n");
    const std::vector<std::string> lines(24, "GW1_1_1,1709629624005,12.5\n");
    {
        ScopedFileSizeLimit limit(5 + 40);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(records_.AppendRecords("GW1", lines, 0, 0, 0, 24));
    }
    EXPECT_EQ(ReadAll(File("GW1.csv")), "old\r\n");
    ASSERT_EQ(env_.reports.size(), 1u);
    EXPECT_NE(env_.reports[0].reason.find(ScopedFileSizeLimit::Reason()), std::string::npos)
        << env_.reports[0].reason;
    EXPECT_TRUE(records_.AppendRecords("GW1", {"next\n"}, 0, 0, 0, 1));
    EXPECT_EQ(ReadAll(File("GW1.csv")), "old\r\nnext\r\n");
}

#ifdef _WIN32
// Whether this process holds path open, which Windows tells only as 0 or 1:
// the day file's share mode refuses another writer while it is open (and
// would refuse a second open of it as well).
int OpenCount(const std::string& path) {
    HANDLE h = ::CreateFileW(std::filesystem::path(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return 0;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

// How many of the files below root this process holds open.
int OpenCountBelow(const std::string& root) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            n += OpenCount(e.path().string());
        }
    }
    return n;
}
#else
// How many of this process's descriptors refer to path.
int OpenCount(const std::string& path) {
    int n = 0;
    const auto target = fs::weakly_canonical(path);
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto link = fs::read_symlink(e.path(), ec);
        if (!ec && link == target) {
            ++n;
        }
    }
    return n;
}

// How many of this process's descriptors refer to files below root.
int OpenCountBelow(const std::string& root) {
    int n = 0;
    const std::string prefix = fs::weakly_canonical(root).string() + "/";
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string().starts_with(prefix)) {
            ++n;
        }
    }
    return n;
}
#endif

TEST_F(RecorderTest, FrameSharesOneOpenPerDayFileAndWritesInOrder) {
    CFileRecordSink sink(env_);
    ASSERT_TRUE(sink.AppendRecords("GW1", {"plain\n"}, 0, 0, 0, 1));
    EXPECT_EQ(OpenCount(File("GW1.csv")), 0);

    sink.BeginFrame();
    ASSERT_TRUE(sink.AppendRecords("GW1", {"a1\n", "a2\n"}, 0, 0, 0, 2));
    ASSERT_TRUE(sink.AppendRecords("GW1", {"s\n"}, 1, 0, 1, 1));
    ASSERT_TRUE(sink.AppendRecords("GW1", {"b\n"}, 0, 1, 0, 1));
    ASSERT_TRUE(sink.AppendRecords("GW2", {"c\n"}, 0, 0, 0, 0));
    // Nothing is held open or written before the frame's end: one write each.
    EXPECT_EQ(OpenCountBelow(dir_.Path()), 0);
    EXPECT_EQ(ReadAll(File("GW1.csv")), "plain\r\n");
    EXPECT_TRUE(sink.EndFrame());

    EXPECT_EQ(OpenCountBelow(dir_.Path()), 0);
    EXPECT_EQ(ReadAll(File("GW1.csv")), "plain\r\na1\r\na2\r\nb\r\n");
    EXPECT_EQ(ReadAll(File("GW1_1_2.csv")), "s\r\n");
    EXPECT_EQ(ReadAll(File("GW2.csv")), "");
    EXPECT_TRUE(env_.reports.empty()) << ReportsText();
}

struct Told {
    std::string path;
    long long begin;
    long long end;
    bool operator==(const Told&) const = default;
    friend void PrintTo(const Told& t, std::ostream* os) {
        *os << t.path << " " << t.begin << ".." << t.end;
    }
};
struct TellingObserver : IDayFileObserver {
    std::vector<Told> told;
    void DayFileWritten(const std::string& path, const std::string&, long long begin,
                        long long end) override {
        told.push_back({path, begin, end});
    }
};

// What the broker output is told of each write: where it began and where the
// file now ends, counted from the size the open saw; another program's append
// between two frames moves the next write's start with it.
TEST_F(RecorderTest, TheObserverIsToldWhereEachWriteBeganAndWhereTheFileNowEnds) {
    TellingObserver observer;
    const std::string gw1 = File("GW1.csv");
    const std::string gw2 = File("GW2.csv");
    WriteFile(gw1, "held before\r\n");  // 13 bytes
    CFileRecordSink sink(env_);
    sink.SetObserver(&observer);
    const auto frame = [&](const std::string& id, const std::vector<std::string>& lines) {
        sink.BeginFrame();
        EXPECT_TRUE(sink.AppendRecords(id, lines, 0, 0, 0, static_cast<int>(lines.size())));
        EXPECT_TRUE(sink.EndFrame());
    };
    frame("GW1", {"a1\n", "a2\n"});
    frame("GW2", {"new\n"});
    std::ofstream(gw1, std::ios::binary | std::ios::app) << "other\r\n";
    frame("GW1", {"b\n"});
    frame("GW1", {"c\n", "d\n"});
    EXPECT_EQ(observer.told,
              (std::vector<Told>{{gw1, 13, 21}, {gw2, 0, 5}, {gw1, 28, 31}, {gw1, 31, 37}}));
    EXPECT_EQ(fs::file_size(gw1), 37u);
    EXPECT_TRUE(env_.reports.empty()) << ReportsText();
}

TEST_F(RecorderTest, FrameFailuresAreReportedAndTheRestIsWritten) {
    CFileRecordSink sink(env_);
    WriteFile(File("LOCKED.csv"), "");
    ForeignLock lock(File("LOCKED.csv"));
    ASSERT_TRUE(lock.ok());
    WriteFile(File("FULL.csv"), std::string(20, 'x'));  // beyond the size limit below

    sink.BeginFrame();
    ASSERT_TRUE(sink.AppendRecords("GW1", {"one\n"}, 0, 0, 0, 1));
    ASSERT_TRUE(sink.AppendRecords("LOCKED", {"x\n"}, 0, 0, 0, 1));
    EXPECT_FALSE(sink.AppendRecords("a/b", {"x\n"}, 0, 0, 0, 1));  // told at once
    ASSERT_EQ(env_.reports.size(), 1u);
    EXPECT_FALSE(sink.EndFrame());
    ASSERT_EQ(env_.reports.size(), 2u);
    EXPECT_EQ(env_.reports[1].path, File("LOCKED.csv"));
    EXPECT_EQ(ReadAll(File("GW1.csv")), "one\r\n");

    sink.BeginFrame();
    {
        ScopedFileSizeLimit limit(12);
        ASSERT_TRUE(limit.ok());
        ASSERT_TRUE(sink.AppendRecords("FULL", {"x\n"}, 0, 0, 0, 1));
        ASSERT_TRUE(sink.AppendRecords("GW1", {"two\n"}, 0, 0, 0, 1));
        EXPECT_FALSE(sink.EndFrame());
    }
    ASSERT_EQ(env_.reports.size(), 3u);
    EXPECT_EQ(env_.reports[2].path, File("FULL.csv"));
    EXPECT_EQ(ReadAll(File("GW1.csv")), "one\r\ntwo\r\n");
    EXPECT_EQ(ReadAll(File("LOCKED.csv")), "");
}

// Counts, at each write, the files below a folder that this process holds open.
struct OpenFilesAtWrite : IDayFileObserver {
    explicit OpenFilesAtWrite(std::string r) : root(std::move(r)) {}
    void DayFileWritten(const std::string&, const std::string&, long long, long long) override {
        if (writes++ % 8 == 0) {
            most = std::max(most, OpenCountBelow(root));
        }
    }
    std::string root;
    int writes = 0;
    int most = 0;
};

TEST_F(RecorderTest, FrameTouchingManyFilesKeepsDescriptorsBounded) {
    CFileRecordSink sink(env_);
    OpenFilesAtWrite observer(dir_.Path());
    sink.SetObserver(&observer);
    sink.BeginFrame();
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(sink.AppendRecords("GW1",
                                       {std::string("v").append(std::to_string(i)).append("\n")}, 1,
                                       i / 24, i % 24, 1));
    }
    EXPECT_EQ(OpenCountBelow(dir_.Path()), 0);
    EXPECT_TRUE(sink.EndFrame());
    // One file at a time, whatever a frame or batch touches.
    EXPECT_EQ(observer.writes, 600);
    EXPECT_EQ(observer.most, 1);
    for (int i : {0, 255, 256, 599}) {
        // Built piece by piece: GCC 12 warns of a (false) overlap otherwise.
        std::string name = "GW1_";
        name.append(std::to_string(i / 24 + 1)).append("_");
        name.append(std::to_string(i % 24 + 1)).append(".csv");
        EXPECT_EQ(ReadAll(File(name)), std::string("v").append(std::to_string(i)).append("\r\n"));
    }
    EXPECT_TRUE(env_.reports.empty()) << ReportsText();
}

TEST_F(RecorderTest, FrameAcrossMidnightSplitsByTheDayOfEachCall) {
    CFileRecordSink sink(env_);
    clock_.Set(1706745599);
    sink.BeginFrame();
    ASSERT_TRUE(sink.AppendRecords("GW1", {"old\n"}, 0, 0, 0, 1));
    clock_.Set(1706745600);
    ASSERT_TRUE(sink.AppendRecords("GW1", {"new\n"}, 0, 0, 0, 1));
    EXPECT_TRUE(sink.EndFrame());
    EXPECT_EQ(ReadAll(dir_.Folder() + "Korvane/2024/01/20240131_GW1.csv"), "old\r\n");
    EXPECT_EQ(ReadAll(dir_.Folder() + "Korvane/2024/02/20240201_GW1.csv"), "new\r\n");
}

// One frame of a batch: its calls between BeginFrame and EndFrame.
struct BatchFrame {
    std::string gatewayId;
    std::vector<std::string> lines;
    int bySensor = 0;
    std::int64_t second = testing::kMarch5Noon;
};

std::vector<bool> RecordBatch(CFileRecordSink& sink, ScopedClock& clock,
                              const std::vector<BatchFrame>& frames) {
    sink.BeginBatch();
    for (const BatchFrame& f : frames) {
        clock.Set(f.second);
        sink.BeginFrame();
        for (std::size_t i = 0; i < f.lines.size(); ++i) {
            // Per sensor each line is its own reading (value i); otherwise one record.
            if (f.bySensor == 1) {
                EXPECT_TRUE(
                    sink.AppendRecords(f.gatewayId, {f.lines[i]}, 1, 0, static_cast<int>(i), 1));
            }
        }
        if (f.bySensor == 0) {
            EXPECT_TRUE(sink.AppendRecords(f.gatewayId, f.lines, 0, 0, 0,
                                           static_cast<int>(f.lines.size())));
        }
        EXPECT_TRUE(sink.EndFrame());  // nothing is known before the batch's end
    }
    std::vector<bool> failed;
    sink.EndBatch(failed);
    return failed;
}

TEST_F(RecorderTest, BatchOfSeveralGatewaysAndDaysWritesEachFileOnceInOrder) {
    TellingObserver observer;
    CFileRecordSink sink(env_);
    sink.SetObserver(&observer);
    WriteFile(File("GW1.csv"), "held\r\n");
    constexpr std::int64_t kLastSecond = 1709683199;  // 2024-03-05 23:59:59
    const std::vector<bool> failed = RecordBatch(sink, clock_,
                                                 {{"GW1", {"a\n", "b\n"}},
                                                  {"GW2", {"c\n"}},
                                                  {"GW1", {"d\n"}, 0, kLastSecond},
                                                  {"GW3", {"s1\n", "s2\n"}, 1},
                                                  {"GW1", {"e\n"}, 0, kLastSecond + 1},
                                                  {"GW3", {"s3\n"}, 1},
                                                  {"GW2", {"f\n"}, 0, kLastSecond + 2}});
    EXPECT_EQ(failed, std::vector<bool>(7, false));
    const std::string next = dir_.Folder() + Native("Korvane/2024/03/20240306_");
    EXPECT_EQ(ReadAll(File("GW1.csv")), "held\r\na\r\nb\r\nd\r\n");
    EXPECT_EQ(ReadAll(File("GW2.csv")), "c\r\n");
    EXPECT_EQ(ReadAll(File("GW3_1_1.csv")), "s1\r\ns3\r\n");
    EXPECT_EQ(ReadAll(File("GW3_1_2.csv")), "s2\r\n");
    EXPECT_EQ(ReadAll(next + "GW1.csv"), "e\r\n");
    EXPECT_EQ(ReadAll(next + "GW2.csv"), "f\r\n");
    // The files in order of first use, each frame's lines told apart.
    EXPECT_EQ(observer.told, (std::vector<Told>{{File("GW1.csv"), 6, 12},
                                                {File("GW1.csv"), 12, 15},
                                                {File("GW2.csv"), 0, 3},
                                                {File("GW3_1_1.csv"), 0, 4},
                                                {File("GW3_1_1.csv"), 4, 8},
                                                {File("GW3_1_2.csv"), 0, 4},
                                                {next + "GW1.csv", 0, 3},
                                                {next + "GW2.csv", 0, 3}}));
    EXPECT_TRUE(env_.reports.empty()) << ReportsText();
}

TEST_F(RecorderTest, BatchWithALockedFileFailsOnlyThatFilesFrames) {
    CFileRecordSink sink(env_);
    WriteFile(File("LOCKED.csv"), "theirs\r\n");
    ForeignLock lock(File("LOCKED.csv"));
    ASSERT_TRUE(lock.ok());
    const std::vector<bool> failed =
        RecordBatch(sink, clock_,
                    {{"GW1", {"a\n"}}, {"LOCKED", {"x\n"}}, {"GW1", {"b\n"}}, {"LOCKED", {"y\n"}}});
    EXPECT_EQ(failed, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(ReadAll(File("GW1.csv")), "a\r\nb\r\n");
    EXPECT_EQ(ReadAll(File("LOCKED.csv")), "theirs\r\n");
    // Each frame lost is told, as it would have been alone.
    ASSERT_EQ(env_.reports.size(), 2u) << ReportsText();
    for (const auto& r : env_.reports) {
        EXPECT_EQ(r.path, File("LOCKED.csv"));
        EXPECT_NE(r.reason.find("locked by another program"), std::string::npos);
    }
}

// The batch's write stops part-way: the frames that fit are written whole,
// the others fail, and no line is cut.
TEST_F(RecorderTest, BatchWriteFailingPartWayFailsTheFramesThatDoNotFit) {
    CFileRecordSink sink(env_);
    WriteFile(File("GW1.csv"), "old\r\n");                    // 5 bytes
    const std::string line = "GW1_1_1,1709629624005,12.5\n";  // 28 bytes on disk
    std::vector<bool> failed;
    {
        ScopedFileSizeLimit limit(5 + 2 * 28 + 10);
        ASSERT_TRUE(limit.ok());
        failed = RecordBatch(sink, clock_,
                             {{"GW1", {line}},
                              {"GW1", {line}},
                              {"GW1", {line}},
                              {"GW2", {"ok\n"}},
                              {"GW1", {line}}});
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false, true}));
    std::string expected = "old\r\n";
    for (int i = 0; i < 2; ++i) {
        expected += line.substr(0, line.size() - 1) + "\r\n";
    }
    EXPECT_EQ(ReadAll(File("GW1.csv")), expected);
    EXPECT_EQ(ReadAll(File("GW2.csv")), "ok\r\n");
    ASSERT_EQ(env_.reports.size(), 2u) << ReportsText();
    for (const auto& r : env_.reports) {
        EXPECT_NE(r.reason.find(ScopedFileSizeLimit::Reason()), std::string::npos);
    }
}

}  // namespace
}  // namespace stowline
