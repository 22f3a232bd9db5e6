// The events list: newest first, bounded, repeats counted in one entry, and
// narrowed by part of a gateway ID and by kind.
#include <gtest/gtest.h>

#include "window_rules/event_log.h"

namespace stowline {
namespace {

std::vector<std::string> Messages(const CEventLog& log, const EventFilter& filter = {}) {
    std::vector<std::string> out;
    for (const LoggedEvent& e : log.Entries(filter)) {
        out.push_back(EventMessageText(e));
    }
    return out;
}

TEST(EventLog, NewestFirstWithRepeatsCountedInTheNewest) {
    CEventLog log;
    log.Add(1000, "gateway connected", "RTU00001", "gateway RTU00001 connected");
    log.Add(2000, "file error", "", "file error: /d/a.csv: full");
    log.Add(2500, "file error", "", "file error: /d/a.csv: full");
    log.Add(3000, "file error", "", "file error: /d/a.csv: full");
    // The same again after another event is an entry of its own.
    log.Add(4000, "gateway connected", "RTU00002", "gateway RTU00002 connected");
    log.Add(5000, "file error", "", "file error: /d/a.csv: full");
    EXPECT_EQ(Messages(log),
              (std::vector<std::string>{"file error: /d/a.csv: full", "gateway RTU00002 connected",
                                        "file error: /d/a.csv: full (3 times)",
                                        "gateway RTU00001 connected"}));
    EXPECT_EQ(log.Entries()[2].atMs, 3000) << "a repeat's time is the latest";
}

std::string Numbered(std::size_t i) {
    std::string text = "e";  // appended: mingw's GCC 12 warns of "e" + to_string at -O3
    text += std::to_string(i);
    return text;
}

TEST(EventLog, TheOldestGoesAtTheBound) {
    CEventLog log;
    for (std::size_t i = 0; i <= CEventLog::kMaxEvents; ++i) {
        log.Add(static_cast<std::int64_t>(i), "refused", "", Numbered(i));
    }
    const std::vector<LoggedEvent> kept = log.Entries();
    ASSERT_EQ(kept.size(), CEventLog::kMaxEvents);
    EXPECT_EQ(kept.front().message, Numbered(CEventLog::kMaxEvents));
    EXPECT_EQ(kept.back().message, "e1");
}

TEST(EventLog, FilterByPartOfTheGatewayIdAndByKind) {
    CEventLog log;
    log.Add(1, "gateway connected", "RTU00001", "c1");
    log.Add(2, "gateway connected", "RTU00021", "c21");
    log.Add(3, "gateway closed", "RTU00001", "x1");
    log.Add(4, "refused", "", "refused");
    const struct {
        EventFilter filter;
        std::vector<std::string> shown;
    } cases[] = {
        {{}, {"refused", "x1", "c21", "c1"}},
        {{"rtu0000", ""}, {"x1", "c1"}},  // case ignored
        {{"21", ""}, {"c21"}},
        {{"", "gateway connected"}, {"c21", "c1"}},
        {{"00001", "gateway closed"}, {"x1"}},
        {{"R", "refused"}, {}},  // an event of no gateway is not any gateway's
        {{"", "gateway"}, {}},   // a kind is matched whole
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Messages(log, c.filter), c.shown)
            << "gateway \"" << c.filter.gateway << "\" kind \"" << c.filter.kind << "\"";
    }
}

TEST(EventLog, KindsOfferedAndTextsShownSafely) {
    CEventLog log;
    const std::size_t known = CEventLog::KnownKinds().size();
    log.Add(1, "listening", "", "x");
    log.Add(2, "listening", "", "y");
    ASSERT_EQ(log.Kinds().size(), known + 1);
    EXPECT_EQ(log.Kinds().back(), "listening");
    const std::uint64_t before = log.Generation();
    log.Add(3, "listening", "", "y");  // counted in the newest: still news
    EXPECT_NE(before, log.Generation());
    // A gateway ID with a line feed and a bell cannot break or forge a row.
    LoggedEvent e{0, "gateway connected", "A\nB", "gateway A\nB\a connected", 1};
    EXPECT_EQ(EventMessageText(e), "gateway A\\x0aB\\x07 connected");
    EXPECT_EQ(EventCountText(1, 1), "1 of 1 event, newest first (the latest 1000 are kept)");
}

}  // namespace
}  // namespace stowline
