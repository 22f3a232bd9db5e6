// The Gateways table's texts and order, the page's refresh while shown, the
// tab colours and the setting controls' writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "common/temp_dir.h"
#include "settings/lang_ini.h"
#include "window_rules/colours.h"
#include "window_rules/gateways_table.h"
#include "window_rules/page_refresh.h"
#include "window_rules/setup_actions.h"

namespace stowline {
namespace {

constexpr std::int64_t kNow = 1800000000;

OpenConnection Row(int id, const std::string& address, std::int64_t lastValidAgo) {
    OpenConnection c;
    c.connectionId = id;
    c.gatewayId = "RTU0000" + std::to_string(id);
    c.stats.peerAddress = address;
    c.stats.peerPort = 40000;
    c.stats.connectedSince = kNow - 7200;
    c.stats.lastValidFrame = lastValidAgo < 0 ? 0 : kNow - lastValidAgo;
    return c;
}

TEST(AgeText, SecondsMinutesHoursDays) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 s ago"},       {12, "12 s ago"},      {119, "119 s ago"},
        {120, "2 min ago"},   {7199, "119 min ago"}, {7200, "2 h ago"},
        {172799, "47 h ago"}, {172800, "2 d ago"},   {-5, "now"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(AgeText(seconds), text) << seconds;
    }
}

TEST(GatewaysTable, AddressesSortAsNumbersAndSilenceIsMarked) {
    CGatewaysTable t;
    t.SetConnections({Row(1, "10.0.0.10", 5), Row(2, "10.0.0.9", -1), Row(3, "9.255.0.1", 3000)},
                     kNow, 30);
    // By text "10.0.0.10" < "10.0.0.9" < "9.255.0.1"; by number the reverse.
    EXPECT_GT(t.Compare(0, 1, CGatewaysTable::kAddress), 0);
    EXPECT_GT(t.Compare(1, 2, CGatewaysTable::kAddress), 0);
    EXPECT_EQ(t.Compare(0, 0, CGatewaysTable::kAddress), 0);
    EXPECT_LT(t.Compare(0, 1, CGatewaysTable::kGateway), 0);
    EXPECT_EQ(t.CellText(1, CGatewaysTable::kLastFrame), "never");
    EXPECT_EQ(t.CellText(2, CGatewaysTable::kLastFrame), "50 min ago");
    EXPECT_EQ(t.CellText(0, CGatewaysTable::kAddress), "10.0.0.10:40000");
    // No valid frame: silent since the connect (two hours).
    EXPECT_FALSE(t.Stale(0));
    EXPECT_TRUE(t.Stale(1));
    EXPECT_TRUE(t.Stale(2));
    EXPECT_EQ(t.StaleCount(), 2);
    EXPECT_TRUE(t.SameRowsAs({Row(1, "x", 0), Row(2, "y", 0), Row(3, "z", 0)}));
    EXPECT_FALSE(t.SameRowsAs({Row(2, "x", 0), Row(1, "y", 0), Row(3, "z", 0)}));
    t.SetConnections({Row(2, "10.0.0.9", -1)}, kNow, 0);
    EXPECT_FALSE(t.Stale(0)) << "StaleMinutes=0 marks nothing";
}

// Departed gateways follow the open ones, greyed rows that are never silent;
// the filter finds rows by ID or address in any case and by state.
TEST(GatewaysTable, DepartedRowsAndTheFilter) {
    CGatewaysTable t;
    DepartedGateway gone{"RTU00009", Row(9, "192.168.7.9", 60).stats, kNow - 300};
    t.SetConnections({Row(1, "10.0.0.1", 5), Row(2, "10.0.0.2", 3000)}, kNow, 30, {gone});
    ASSERT_EQ(t.RowCount(), 3);
    EXPECT_EQ(t.RowState(0), CGatewaysTable::State::kConnected);
    EXPECT_EQ(t.RowState(1), CGatewaysTable::State::kSilent);
    EXPECT_EQ(t.RowState(2), CGatewaysTable::State::kDeparted);
    EXPECT_FALSE(t.Stale(2)) << "silent since it left, but it is not connected";
    EXPECT_EQ(t.CellText(2, CGatewaysTable::kConnected), "last seen 5 min ago");
    EXPECT_EQ(t.CellText(2, CGatewaysTable::kGateway), "RTU00009");
    EXPECT_GT(t.Compare(2, 0, CGatewaysTable::kConnected), 0) << "after the open ones";
    EXPECT_TRUE(t.SameRowsAs({Row(1, "", 0), Row(2, "", 0)}, {gone}));
    EXPECT_FALSE(t.SameRowsAs({Row(1, "", 0), Row(2, "", 0)}, {}));

    struct Case {
        const char* text;
        CGatewaysTable::Show show;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"", CGatewaysTable::kShowAll, {0, 1, 2}},
        {"", CGatewaysTable::kShowConnected, {0, 1}},
        {"", CGatewaysTable::kShowSilent, {1}},
        {"", CGatewaysTable::kShowDeparted, {2}},
        {"rtu00009", CGatewaysTable::kShowAll, {2}},
        {"10.0.0.", CGatewaysTable::kShowAll, {0, 1}},
        {"192.168", CGatewaysTable::kShowConnected, {}},
        {"40000", CGatewaysTable::kShowAll, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (int r = 0; r < t.RowCount(); ++r) {
            if (t.Matches(r, c.text, c.show)) {
                got.push_back(r);
            }
        }
        EXPECT_EQ(got, c.rows) << c.text << " " << c.show;
    }
    EXPECT_EQ(CGatewaysTable::CountSilent({Row(1, "", 5), Row(2, "", 3000)}, kNow, 30), 1);
}

TEST(GatewaysTable, AttentionTextOnlyWhileThereIsSomething) {
    EXPECT_EQ(CGatewaysTable::AttentionText(0, 0), "");
    EXPECT_EQ(CGatewaysTable::AttentionText(3, 0), "3 silent");
    EXPECT_EQ(CGatewaysTable::AttentionText(0, 1), "1 file error");
    EXPECT_EQ(CGatewaysTable::AttentionText(2, 7), "2 silent, 7 file errors");
    EXPECT_EQ(CGatewaysTable::WithAttention("Stowline", ""), "Stowline");
    EXPECT_EQ(CGatewaysTable::WithAttention("Gateways", "3 silent"), "Gateways (3 silent)");
}

TEST(GatewaysTable, SilentFillStandsOutFromLightAndDarkTables) {
    // White, Breeze Dark's view, Fusion's dark base, black.
    const Rgb tables[] = {{255, 255, 255}, {27, 30, 32}, {35, 38, 41}, {0, 0, 0}};
    for (Rgb base : tables) {
        EXPECT_GE(ContrastRatio(kStaleRowFill, base), kMinMarkContrast) << base.r;
    }
    EXPECT_GE(ContrastRatio(kStaleRowFill, kStaleRowText), kMinTextContrast);
}

class FakeRefreshView : public IPageRefreshView {
  public:
    void Refresh() override { ++refreshes; }
    void StartRefreshTimer(int ms) override { timerMs = ms; }
    void StopRefreshTimer() override { timerMs = 0; }
    int refreshes = 0;
    int timerMs = 0;
};

TEST(PageRefresh, OnlyWhileShown) {
    FakeRefreshView view;
    CRefreshWhileShown r(view, CGatewaysTable::kRefreshMs);
    r.OnRefreshTimer();
    EXPECT_EQ(view.refreshes, 0);
    r.Shown();
    EXPECT_EQ(view.refreshes, 1) << "at once when shown";
    EXPECT_EQ(view.timerMs, 500);
    r.OnRefreshTimer();
    EXPECT_EQ(view.refreshes, 2);
    r.Hidden();
    EXPECT_EQ(view.timerMs, 0);
    r.OnRefreshTimer();  // a tick already queued when it was hidden
    EXPECT_EQ(view.refreshes, 2);
}

TEST(TabColours, ShadesOfTheFaceColour) {
    struct Case {
        Rgb face, selected, unselected, unselectedText;
    };
    const Case cases[] = {
        {{240, 240, 240}, {255, 255, 255}, {216, 216, 216}, {120, 120, 120}},
        {{212, 208, 200}, {255, 255, 255}, {190, 187, 180}, {106, 104, 100}},
        {{183, 100, 10}, {255, 140, 14}, {164, 90, 9}, {91, 50, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TabColour(c.face, true), c.selected);
        EXPECT_EQ(TabColour(c.face, false), c.unselected);
        EXPECT_EQ(Darken(c.face, 0.5f), c.unselectedText);
    }
    EXPECT_EQ(Lighten({100, 50, 25}, 0.5f), (Rgb{100, 50, 25})) << "never darkens";
    // Text is kept legible on its tab under a dark palette too.
    for (Rgb face : {Rgb{240, 240, 240}, Rgb{49, 54, 59}, Rgb{128, 128, 128}}) {
        for (bool selected : {true, false}) {
            const Rgb text = TabTextColour(face, {0, 0, 0}, selected);
            EXPECT_GE(ContrastRatio(text, TabColour(face, selected)), kMinTabTextContrast);
        }
    }
    EXPECT_DOUBLE_EQ(ContrastRatio({0, 0, 0}, {255, 255, 255}), 21.0);
}

// The network picture and the logo on a dark page: white becomes the page,
// black white, and the colours keep their hue with the contrast of text.
TEST(PictureColours, TurnedRoundForADarkPage) {
    const Rgb page{42, 46, 50};
    EXPECT_LT(ContrastRatio(TurnedForDarkPage({255, 255, 255}, page), page), 1.1);
    EXPECT_LT(ContrastRatio(TurnedForDarkPage({244, 247, 252}, page), page), 1.2) << "the logo's";
    EXPECT_EQ(TurnedForDarkPage({0, 0, 0}, page), (Rgb{255, 255, 255}));
    for (Rgb drawn : {Rgb{48, 48, 48}, Rgb{42, 122, 53}, Rgb{31, 78, 140}}) {
        const Rgb shown = TurnedForDarkPage(drawn, page);
        EXPECT_GE(ContrastRatio(shown, page), kMinTextContrast)
            << drawn.r << "," << drawn.g << "," << drawn.b;
        // The strongest channel stays the strongest: green stays green.
        const auto strongest = [](Rgb c) {
            return c.g >= c.r && c.g >= c.b ? 1 : c.b > c.r ? 2 : 0;
        };
        if (drawn.r != drawn.g) {
            EXPECT_EQ(strongest(shown), strongest(drawn));
        }
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SetupActions, EachClickIsWrittenAtOnce) {
    testing::TempDir dir;
    CLangIni ini;
    ini.SetFileName(dir.File("Setup.ini"));
    int flag = 2;  // a number other than 0 or 1 becomes 0 on the first click
    ToggleSetting(ini, flag, "SaveBySensors");
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ReadAll(dir.File("Setup.ini")), "[setup]\r\nSaveBySensors=0\r\n");
    ToggleSetting(ini, flag, "SaveBySensors");
    EXPECT_EQ(flag, 1);
    EXPECT_NE(ReadAll(dir.File("Setup.ini")).find("SaveBySensors=1"), std::string::npos);

    EXPECT_EQ(BackupFolderFromChoice("", '\\'), "");
    EXPECT_EQ(BackupFolderFromChoice("D:\\data", '\\'), "D:\\data\\");
    EXPECT_EQ(BackupFolderFromChoice("C:\\", '\\'), "C:\\\\") << "a root keeps its own";
    EXPECT_EQ(BackupFolderFromChoice("/srv/x", '/'), "/srv/x/");
}

}  // namespace
}  // namespace stowline
