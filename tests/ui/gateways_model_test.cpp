// The Gateways page's model: what each column shows, the stale mark, and the
// order the sortable view gives.
#include <gtest/gtest.h>

#include <QSortFilterProxyModel>

#include "ui/gateways_page.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

constexpr std::int64_t kNow = 1800000000;

OpenConnection Row(int id, const std::string& gateway, std::uint64_t frames,
                   std::int64_t lastValidAgo, std::int64_t connectedAgo = 3600) {
    OpenConnection c;
    c.connectionId = id;
    c.gatewayId = gateway;
    c.stats.peerAddress = "10.0.0." + std::to_string(id);
    c.stats.peerPort = 40000 + id;
    c.stats.connectedSince = kNow - connectedAgo;
    c.stats.frames = frames;
    c.stats.badFrames = 1;
    c.stats.readings = frames * 2;
    c.stats.lastValidFrame = lastValidAgo < 0 ? 0 : kNow - lastValidAgo;
    c.stats.timeSync = TimeSync::kSent;
    return c;
}

QString Cell(const QAbstractItemModel& m, int row, int column) {
    return m.data(m.index(row, column)).toString();
}

TEST(GatewaysModel, ColumnsShowTheCountersOfEachConnection) {
    test::EnsureApp();
    CGatewaysModel m;
    std::vector<OpenConnection> rows = {Row(3, "RTU00003", 42, 12)};
    rows[0].stats.fileErrors = 2;
    rows[0].stats.timeSync = TimeSync::kNoFreeLabel;
    m.SetConnections(rows, kNow, 30);
    ASSERT_EQ(1, m.rowCount());
    const std::pair<int, const char*> want[] = {
        {CGatewaysModel::kGateway, "RTU00003"},
        {CGatewaysModel::kAddress, "10.0.0.3:40003"},
        {CGatewaysModel::kConnected, "60 min ago"},
        {CGatewaysModel::kFrames, "42"},
        {CGatewaysModel::kBadFrames, "1"},
        {CGatewaysModel::kReadings, "84"},
        {CGatewaysModel::kFileErrors, "2"},
        {CGatewaysModel::kLastFrame, "12 s ago"},
        {CGatewaysModel::kTimeSync, "no free label"},
    };
    for (const auto& [column, text] : want) {
        EXPECT_EQ(QString::fromLatin1(text), Cell(m, 0, column)) << column;
    }
    // A connection that has sent nothing yet.
    m.SetConnections({Row(4, "", 0, -1, 5)}, kNow, 30);
    EXPECT_EQ("never", Cell(m, 0, CGatewaysModel::kLastFrame));
    EXPECT_EQ("", Cell(m, 0, CGatewaysModel::kGateway));
}

TEST(GatewaysModel, SilentLongerThanStaleMinutesIsMarked) {
    test::EnsureApp();
    struct Case {
        const char* what;
        std::int64_t lastValidAgo;  // -1: no valid frame yet
        std::int64_t connectedAgo;
        int staleMinutes;
        bool stale;
    };
    const Case cases[] = {
        {"last frame 31 min ago", 31 * 60, 7200, 30, true},
        {"last frame exactly 30 min ago", 30 * 60, 7200, 30, false},
        {"last frame 29 min ago", 29 * 60, 7200, 30, false},
        {"no frame, connected 31 min ago", -1, 31 * 60, 30, true},
        {"no frame, connected a minute ago", -1, 60, 30, false},
        {"StaleMinutes=0 marks nothing", 5 * 86400, 7 * 86400, 0, false},
        {"StaleMinutes=1", 61, 7200, 1, true},
    };
    for (const Case& c : cases) {
        CGatewaysModel m;
        m.SetConnections({Row(1, "RTU00001", 5, c.lastValidAgo, c.connectedAgo)}, kNow,
                         c.staleMinutes);
        EXPECT_EQ(c.stale, m.Stale(0)) << c.what;
        const QModelIndex i = m.index(0, CGatewaysModel::kLastFrame);
        EXPECT_EQ(c.stale, m.data(i, Qt::BackgroundRole).isValid()) << c.what;
        EXPECT_EQ(c.stale, m.data(i, Qt::ToolTipRole).isValid()) << c.what;
        EXPECT_EQ(c.stale ? 1 : 0, m.StaleCount()) << c.what;
    }
}

TEST(GatewaysModel, SortsByNumbersAndInstantsNotByTheShownText) {
    test::EnsureApp();
    CGatewaysModel m;
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&m);
    sorted.setSortRole(CGatewaysModel::kSortRole);
    sorted.setDynamicSortFilter(true);
    // Frames 9, 10, 100; last frames 5 s, 3 min, 2 h ago; addresses .2, .10, .9.
    m.SetConnections({Row(2, "RTU-B", 10, 180), Row(10, "RTU-C", 100, 7200), Row(9, "RTU-A", 9, 5)},
                     kNow, 0);
    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<QString> gateways;
    };
    const Case cases[] = {
        {CGatewaysModel::kFrames, Qt::DescendingOrder, {"RTU-C", "RTU-B", "RTU-A"}},
        {CGatewaysModel::kLastFrame, Qt::DescendingOrder, {"RTU-A", "RTU-B", "RTU-C"}},
        {CGatewaysModel::kAddress, Qt::AscendingOrder, {"RTU-B", "RTU-A", "RTU-C"}},
        {CGatewaysModel::kGateway, Qt::AscendingOrder, {"RTU-A", "RTU-B", "RTU-C"}},
    };
    for (const Case& c : cases) {
        sorted.sort(c.column, c.order);
        std::vector<QString> got;
        for (int r = 0; r < sorted.rowCount(); ++r) {
            got.push_back(Cell(sorted, r, CGatewaysModel::kGateway));
        }
        EXPECT_EQ(c.gateways, got) << "column " << c.column;
    }
    // New figures for the same connections keep the order up to date.
    sorted.sort(CGatewaysModel::kFrames, Qt::DescendingOrder);
    m.SetConnections({Row(2, "RTU-B", 1000, 1), Row(10, "RTU-C", 100, 1), Row(9, "RTU-A", 9, 1)},
                     kNow, 0);
    EXPECT_EQ("RTU-B", Cell(sorted, 0, CGatewaysModel::kGateway));
}

}  // namespace
}  // namespace stowline
