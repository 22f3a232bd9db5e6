// Midnight, month end and year end with the clock behind its seam: the real
// server, protocol and recorder on the poll loop, a gateway on a loopback
// socket. The last call before midnight goes to the old day's file, the first
// after it to a new one, and a new month's first reading makes its folder.
#include <gtest/gtest.h>

#include <atomic>

#include "net/gateway_server.h"
#include "platform/clock.h"
#include "platform/poll_event_loop.h"
#include "tests/faults/fault_support.h"
#include "tests/net/end_to_end_support.h"

namespace stowline::faults {
namespace {

// The zone is set for the test and put back afterwards.
class ZoneScope {
  public:
    explicit ZoneScope(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            had_ = true;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (had_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        platform::SetClockForTesting({});
    }

  private:
    std::string old_;
    bool had_ = false;
};

// Seconds of a local wall-clock instant in the zone now set.
std::int64_t Local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

struct Crossing {
    const char* name;
    const char* tz;
    int before[6];  // local y, m, d, h, min, s: the last second of a day
    const char* oldFolder;
    const char* oldDay;
    const char* newFolder;  // relative to the record root
    const char* newDay;
    bool newMonth;
    int utcOffsetHours;  // of the zone on that night
};

TEST(ClockFaults, LastCallBeforeMidnightGoesToTheOldDayFirstAfterToANewOne) {
    const Crossing crossings[] = {
        {"midnight",
         "UTC",
         {2024, 3, 5, 23, 59, 59},
         "2024/03",
         "20240305",
         "2024/03",
         "20240306",
         false,
         0},
        {"month end in a leap year",
         "UTC",
         {2024, 2, 29, 23, 59, 59},
         "2024/02",
         "20240229",
         "2024/03",
         "20240301",
         true,
         0},
        {"year end",
         "UTC",
         {2024, 12, 31, 23, 59, 59},
         "2024/12",
         "20241231",
         "2025/01",
         "20250101",
         true,
         0},
        // Local midnight, not UTC's: 22:00 UTC in summer time.
        {"month end in Berlin",
         "Europe/Berlin",
         {2024, 6, 30, 23, 59, 59},
         "2024/06",
         "20240630",
         "2024/07",
         "20240701",
         true,
         2},
    };
    for (const Crossing& c : crossings) {
        SCOPED_TRACE(c.name);
        ZoneScope zone(c.tz);
        const std::int64_t before =
            Local(c.before[0], c.before[1], c.before[2], c.before[3], c.before[4], c.before[5]);
        ASSERT_EQ(0, (before + 1 + c.utcOffsetHours * 3600) % 86400) << "zone data missing?";
        std::atomic<std::int64_t> now{before};
        platform::SetClockForTesting([&] { return now.load(); });

        testing::RealRig rig;
        const std::string backup = rig.backup.BackupFolder();
        platform::PollEventLoop& loop = rig.loop;
        CGatewayServer& server = rig.server;
        ASSERT_NE(0, server.ListeningPort());

        const std::string root = backup + "Korvane/";
        const std::string oldFile = root + c.oldFolder + "/" + c.oldDay + "_CLOCK001.csv";
        const std::string newFile = root + c.newFolder + "/" + c.newDay + "_CLOCK001.csv";
        auto linesOf = [](const std::string& path) {
            const DayScan scan = ScanDayFiles(path.substr(0, path.find("Korvane/")));
            auto it = scan.files.find(path);
            return it == scan.files.end() ? std::vector<std::string>{} : it->second;
        };

        LoopbackClient g(server.ListeningPort());
        ASSERT_TRUE(g.Connected());
        // Two frames in the last second of the day, the second with readings
        // stamped the next day: both go to the old day's file.
        DataFrame first = NumberedFrame("CLOCK001", 1);
        first.stamp = before;
        DataFrame late = NumberedFrame("CLOCK001", 2);
        late.stamp = before + 5;
        ASSERT_TRUE(g.Send(Bytes(first)));
        ASSERT_TRUE(loop.RunUntil([&] { return linesOf(oldFile).size() == 2; }, 5000));
        const std::string reply = g.ReadReply(2000);
        ASSERT_EQ("CLOCK001", ReplyId(reply));
        EXPECT_EQ(std::to_string(before) + "\t", reply.substr(16, 11)) << "the reply's time";
        ASSERT_TRUE(g.Send(Bytes(late)));
        ASSERT_TRUE(loop.RunUntil([&] { return linesOf(oldFile).size() == 4; }, 5000));
        EXPECT_EQ(c.newMonth, !fs::exists(root + c.newFolder));

        now = before + 1;  // 00:00:00
        const DataFrame after = NumberedFrame("CLOCK001", 3);
        ASSERT_TRUE(g.Send(Bytes(after)));
        ASSERT_TRUE(loop.RunUntil([&] { return linesOf(newFile).size() == 2; }, 5000));
        EXPECT_EQ(after.Lines(), linesOf(newFile)) << "the new day's file starts with that reading";
        std::vector<std::string> old = first.Lines();
        for (const std::string& l : late.Lines()) {
            old.push_back(l);
        }
        EXPECT_EQ(old, linesOf(oldFile));
        EXPECT_EQ(2u, ScanDayFiles(backup).files.size());
        EXPECT_TRUE(rig.backup.errors.empty()) << rig.backup.errors.front();
    }
}

}  // namespace
}  // namespace stowline::faults
