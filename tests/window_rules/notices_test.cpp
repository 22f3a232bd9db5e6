// The boxes that tell of a state: the full table once per time it becomes
// full, the file-error box once per episode, and the acknowledged count.
#include <gtest/gtest.h>

#include "window_rules/notices.h"

namespace stowline {
namespace {

TEST(FullTableNotice, OnceEachTimeTheTableBecomesFull) {
    CFullTableNotice notice;
    EXPECT_TRUE(notice.TableFull());
    // Refills at full load (a slot freed and taken again between two looks).
    EXPECT_FALSE(notice.TableFull());
    notice.Look(99, 99);
    EXPECT_FALSE(notice.TableFull());
    EXPECT_TRUE(notice.Full());
    // A look that finds a free slot ends it: the next fill is news.
    notice.Look(98, 99);
    EXPECT_FALSE(notice.Full());
    EXPECT_TRUE(notice.TableFull());
}

TEST(FileErrorEpisode, OneBoxPerEpisodeCountingInside) {
    using Box = CFileErrorEpisode::Box;
    constexpr std::int64_t kQuiet = CFileErrorEpisode::kQuietMs;
    struct Step {
        std::int64_t ms;
        bool boxOpen;
        Box expected;
        const char* text;
    };
    // a.csv fails every 390 ms; OK is pressed after the third; the fault is
    // mended; a minute later b.csv fails: a new episode.
    const Step steps[] = {
        {0, false, Box::kOpen, "/d/a.csv: x"},
        {390, true, Box::kUpdate, "/d/a.csv: x\n\n\u2026 and 1 more failure; last: /d/a.csv: x"},
        {780, true, Box::kUpdate, "/d/a.csv: x\n\n\u2026 and 2 more failures; last: /d/a.csv: x"},
        {1170, false, Box::kNone, "/d/a.csv: x\n\n\u2026 and 3 more failures; last: /d/a.csv: x"},
        {1170 + kQuiet - 1, false, Box::kNone,
         "/d/a.csv: x\n\n\u2026 and 4 more failures; last: /d/a.csv: x"},
        {1169 + 2 * kQuiet, false, Box::kOpen, "/d/b.csv: y"},
    };
    CFileErrorEpisode episode;
    for (const Step& s : steps) {
        const bool b = std::string(s.text).rfind("/d/b.csv", 0) == 0;
        EXPECT_EQ(episode.Add(b ? "/d/b.csv" : "/d/a.csv", b ? "y" : "x", s.ms, s.boxOpen),
                  s.expected)
            << s.ms;
        EXPECT_EQ(episode.Text(), s.text) << s.ms;
    }
    // Acknowledged: the very next failure is news again.
    episode.EndEpisode();
    EXPECT_EQ(episode.Add("/d/c.csv", "z", 1170 + 2 * kQuiet, false), Box::kOpen);
}

TEST(FileErrorCount, AcknowledgedErrorsAreNoLongerCounted) {
    CFileErrorCount count;
    EXPECT_EQ(count.Shown(184), 184u);
    count.Acknowledge(184);
    EXPECT_EQ(count.Shown(184), 0u);
    EXPECT_EQ(count.Shown(190), 6u);
    EXPECT_EQ(count.Shown(0), 0u) << "never below 0";
}

}  // namespace
}  // namespace stowline
