// The Gateways page's order, Copy and Export; the readings pane's plot frame;
// the trace boxes' buffering and Follow, as both windows draw them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "window_rules/gateways_view.h"
#include "window_rules/readings_view.h"
#include "window_rules/trace_boxes.h"

namespace stowline {
namespace {

constexpr std::int64_t kNow = 1800000000;

OpenConnection Conn(int id, std::string gatewayId, std::uint64_t frames) {
    OpenConnection c;
    c.connectionId = id;
    c.gatewayId = std::move(gatewayId);
    c.stats.peerAddress = "10.0.0." + std::to_string(id);
    c.stats.peerPort = 40000;
    c.stats.connectedSince = kNow - 60;
    c.stats.lastValidFrame = kNow - 5;
    c.stats.frames = frames;
    return c;
}

CGatewaysTable ThreeGateways() {
    CGatewaysTable t;
    // Two with the same frame count: their order must stay the table's.
    t.SetConnections({Conn(1, "RTU00003", 7), Conn(2, "RTU00001", 20), Conn(3, "RTU00002", 7)},
                     kNow, 0);
    return t;
}

TEST(GatewaysView, FilterSortAndHeadingClicks) {
    const CGatewaysTable t = ThreeGateways();
    CGatewaysView v;
    EXPECT_EQ(v.ShownRows(t), (std::vector<int>{1, 2, 0})) << "by ID at first";
    struct Case {
        int column;
        bool descending;
        std::vector<int> rows;
    };
    const Case cases[] = {
        // Frames as numbers; equal keys keep the table's order either way.
        {CGatewaysTable::kFrames, false, {0, 2, 1}},
        {CGatewaysTable::kFrames, true, {1, 0, 2}},
        {CGatewaysTable::kGateway, true, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        v.SortBy(c.column, c.descending);
        EXPECT_EQ(v.ShownRows(t), c.rows) << c.column << c.descending;
    }
    v.ClickHeading(CGatewaysTable::kGateway);
    EXPECT_FALSE(v.Descending()) << "the same column turns round";
    v.ClickHeading(CGatewaysTable::kFrames);
    EXPECT_EQ(v.SortColumn(), CGatewaysTable::kFrames);
    EXPECT_FALSE(v.Descending()) << "another column starts ascending";
    v.SortBy(CGatewaysTable::kColumnCount, true);
    EXPECT_EQ(v.SortColumn(), CGatewaysTable::kFrames) << "no such column: unchanged";

    v.SetFilter("  rtu0000 \t");
    EXPECT_EQ(v.Filter(), "rtu0000") << "white space around the text is not looked for";
    EXPECT_EQ(v.ShownRows(t).size(), 3u);
    v.SetFilter("10.0.0.2");
    EXPECT_EQ(v.ShownRows(t), (std::vector<int>{1}));
    v.SetShow(CGatewaysTable::kShowDeparted);
    EXPECT_TRUE(v.ShownRows(t).empty());
}

TEST(GatewaysView, CopyIsTabbedLatin1AndExportIsUtf8Csv) {
    CGatewaysTable t;
    // A gateway ID is frame bytes: a comma, a quote and 0xE9 (e acute).
    t.SetConnections({Conn(1, "RTU,\"\xE9", 3)}, kNow, 0);
    const std::string copied = RowsAsTabText(t, {0});
    EXPECT_EQ(copied.substr(0, copied.find('\t')), "RTU,\"\xE9");
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\t'),
              CGatewaysTable::kExportColumnCount - 1);
    EXPECT_EQ(copied.back(), '\n');

    const std::string csv = RowsAsCsv(t, {0});
    const std::string heading = csv.substr(0, csv.find("\r\n"));
    EXPECT_EQ(heading.substr(0, heading.find(',')), "Gateway");
    const std::string row = csv.substr(heading.size() + 2);
    EXPECT_EQ(row.substr(0, 14), "\"RTU,\"\"\xC3\xA9\",10.") << "quoted, doubled quote, UTF-8";
    EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
    EXPECT_EQ(RowsAsCsv(t, {}), heading + "\r\n") << "no rows: the heading alone";
}

// With names, Copy is UTF-8 too, and both have a Name column after the
// gateway; without any name neither has one.
TEST(GatewaysView, NamesGoBesideTheGatewayInCopyAndExport) {
    CGatewaysTable t;
    t.SetConnections({Conn(1, "RTU\xE9", 3), Conn(2, "RTU2", 1)}, kNow, 0);
    CGatewayNames names;
    names.Set("RTU\xE9",
              "Kessel, \"S\xC3\xBC"
              "d\"");
    const std::string copied = RowsAsTabText(t, {0, 1}, &names);
    EXPECT_EQ(0u, copied.find("RTU\xC3\xA9\tKessel, \"S\xC3\xBC"
                              "d\"\t10."))
        << copied;
    EXPECT_NE(std::string::npos, copied.find("\nRTU2\t\t10.")) << "no name: an empty cell";
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\t'),
              2 * CGatewaysTable::kExportColumnCount);
    const std::string csv = RowsAsCsv(t, {0}, &names);
    EXPECT_EQ(0u, csv.find("Gateway,Name,Address,")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\r\nRTU\xC3\xA9,\"Kessel, \"\"S\xC3\xBC"
                                          "d\"\"\",10."))
        << csv;
    const CGatewayNames none;
    EXPECT_EQ(RowsAsCsv(t, {0}, &none), RowsAsCsv(t, {0}));
    EXPECT_EQ(RowsAsTabText(t, {0}, &none), "RTU\xC3\xA9" + RowsAsTabText(t, {0}).substr(4))
        << "UTF-8 whenever names are given";
}

// Pasted or exported, "5 min ago" would be wrong a minute later: the instants
// go out as local ISO 8601 times with the offset, and a departed gateway says
// when it left.
TEST(GatewaysView, CopyAndExportGiveAbsoluteTimes) {
    struct Zone {
        Zone() { platform::SetTimeZoneForTesting("CET-1CEST,M3.5.0,M10.5.0/3"); }
        ~Zone() { platform::SetTimeZoneForTesting(""); }
    } zone;
    constexpr std::int64_t kConnectedAt = 1700000000;  // 2023-11-14 23:13:20 CET
    OpenConnection open = Conn(1, "RTU00001", 3);
    open.stats.connectedSince = kConnectedAt;
    open.stats.lastValidFrame = kConnectedAt + 300;
    OpenConnection silent = Conn(2, "RTU00002", 0);
    silent.stats.connectedSince = kConnectedAt;
    silent.stats.lastValidFrame = 0;
    DepartedGateway gone{"RTU00003", open.stats, kConnectedAt + 3600 * 6};
    CGatewaysTable t;
    t.SetConnections({open, silent}, kConnectedAt + 600, 0, {gone});
    struct Case {
        int row, column;
        const char* text;
    };
    const Case cases[] = {
        {0, CGatewaysTable::kConnected, "2023-11-14T23:13:20.000+01:00"},
        {0, CGatewaysTable::kLastFrame, "2023-11-14T23:18:20.000+01:00"},
        {0, CGatewaysTable::kLeftColumn, ""},
        {1, CGatewaysTable::kLastFrame, "never"},
        {2, CGatewaysTable::kLeftColumn, "2023-11-15T05:13:20.000+01:00"},
        {2, CGatewaysTable::kFrames, "3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.ExportText(c.row, c.column), c.text) << c.row << " " << c.column;
    }
    EXPECT_EQ(t.CellText(0, CGatewaysTable::kConnected), "10 min ago") << "the screen keeps ages";
    const std::string csv = RowsAsCsv(t, {0, 2});
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "Gateway,Address,Connected,Frames,Bad sum,Readings,File err.,Last frame,"
              "Time-synced,Left");
    EXPECT_NE(csv.find(",2023-11-15T05:13:20.000+01:00\r\n"), std::string::npos) << csv;
    EXPECT_NE(RowsAsTabText(t, {0}).find("\t2023-11-14T23:13:20.000+01:00\t"), std::string::npos);
}

TEST(ReadingsView, HeadingRowsAndPlotFrame) {
    EXPECT_EQ(ReadingsHeading("", nullptr), "Choose a gateway to see its latest readings.");
    EXPECT_EQ(ReadingsHeading("RTU00002", nullptr), "No readings from RTU00002 yet.");
    GatewayReadings g;
    g.sensors["A_1"].value = "N/A";
    g.sensors["A_2"].points = {{1000, 20.0}, {2000, 30.0}};
    EXPECT_EQ(ReadingsHeading("RTU00002", &g), "Latest readings of RTU00002");
    EXPECT_EQ(LatestReadingRows(&g).size(), 2u);
    EXPECT_EQ(PlottableSensors(&g), (std::vector<std::string>{"A_2"})) << "numbers only";
    EXPECT_EQ(KeptPlotChoice({"A_2", "B_1"}, "B_1"), 1);
    EXPECT_EQ(KeptPlotChoice({"A_2"}, "B_1"), 0) << "gone: the first";
    EXPECT_EQ(KeptPlotChoice({}, "B_1"), -1);
    EXPECT_EQ(PlottedSensor(&g, "B_9"), nullptr);

    const auto frame = PlotFrameOf(g.sensors["A_2"].points);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->endMs - frame->firstMs, kShortestPlotSpanMs) << "one second widened";
    EXPECT_TRUE(frame->secondsOnTicks);
    const auto flat = PlotFrameOf({{0, 5.0}, {kSecondsShownBelowMs, 5.0}});
    EXPECT_GE(flat->high - flat->low, 1.0) << "a flat line still gets room";
    EXPECT_FALSE(flat->secondsOnTicks);
    EXPECT_FALSE(PlotFrameOf({}));
}

// The value axis ends on round ticks, with room around the values, and does
// not go below 0 for values that do not.
TEST(ReadingsView, ValueAxisHasRoundTicksAndASensibleLowerBound) {
    struct Case {
        double a, b, low, high;
        int ticks;
    };
    const Case cases[] = {
        {20, 30, 15, 35, 5},        {0.2, 3.1, 0, 4, 5}, {-3, 12, -5, 15, 5},
        {1000, 1003, 999, 1004, 6}, {0, 0, 0, 0.5, 6},   {45.2, 45.2, 44.6, 45.8, 7},
    };
    for (const Case& c : cases) {
        const auto f = PlotFrameOf({{0, c.a}, {1000, c.b}});
        ASSERT_TRUE(f);
        EXPECT_NEAR(f->low, c.low, 1e-9) << c.a << ".." << c.b;
        EXPECT_NEAR(f->high, c.high, 1e-9) << c.a << ".." << c.b;
        EXPECT_EQ(f->valueTicks, c.ticks) << c.a << ".." << c.b;
        EXPECT_LE(f->low, std::min(c.a, c.b));
        EXPECT_GE(f->high, std::max(c.a, c.b));
    }
}

TEST(ReadingsView, SpanChoiceAndGapsAsGaps) {
    constexpr std::int64_t kMin = 60 * 1000;
    std::deque<ReadingPoint> points;
    // Every 10 s for 2 h, then silent for 30 min, then every 10 s for 5 min.
    for (std::int64_t t = 0; t <= 120 * kMin; t += 10'000) {
        points.push_back({t, 1});
    }
    for (std::int64_t t = 150 * kMin; t <= 155 * kMin; t += 10'000) {
        points.push_back({t, 2});
    }
    struct Case {
        PlotSpan span;
        std::int64_t firstMs;
        std::size_t runs;
    };
    const Case cases[] = {
        {PlotSpan::k10Minutes, 150 * kMin, 1},
        {PlotSpan::kHour, 95 * kMin, 2},
        {PlotSpan::kDay, 0, 2},
        {PlotSpan::kAll, 0, 2},
    };
    for (const Case& c : cases) {
        const std::deque<ReadingPoint> shown = PointsInSpan(points, c.span);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().ms, c.firstMs) << static_cast<int>(c.span);
        EXPECT_EQ(shown.back().ms, 155 * kMin);
        const auto runs = PlotRuns(shown);
        ASSERT_EQ(runs.size(), c.runs) << static_cast<int>(c.span);
        if (c.runs == 2) {
            EXPECT_EQ(runs[0].back().ms, 120 * kMin) << "the line stops where the silence begins";
            EXPECT_EQ(runs[1].front().ms, 150 * kMin);
        }
    }
    EXPECT_TRUE(PlotRuns({}).empty());
    EXPECT_EQ(PlotRuns({{5, 1}}).size(), 1u);
}

TEST(ReadingsView, SensorsInNaturalOrderAndTimesLocalWithMilliseconds) {
    struct Zone {
        Zone() { platform::SetTimeZoneForTesting("CET-1CEST,M3.5.0,M10.5.0/3"); }
        ~Zone() { platform::SetTimeZoneForTesting(""); }
    } zone;
    GatewayReadings g;
    for (const char* key : {"A_10", "A_2", "B_1", "A_1", "A_02x"}) {
        g.sensors[key].points = {{1, 1.0}};
    }
    g.sensors["A_2"].timeText = "1709629624005";       // SaveAsUnixFormat=1
    g.sensors["A_10"].timeText = "2024-3-5 10:7:4.5";  // the local text: 5 ms
    g.sensors["B_1"].timeText = "0-0-0 -1:-1:-1.7";    // no instant
    EXPECT_EQ(PlottableSensors(&g),
              (std::vector<std::string>{"A_1", "A_2", "A_02x", "A_10", "B_1"}));
    const std::vector<LatestReadingRow> rows = LatestReadingRows(&g);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].time, "2024-03-05 10:07:04.005");
    EXPECT_EQ(rows[3].time, "2024-03-05 10:07:04.005");
    EXPECT_EQ(rows[4].time, "0-0-0 -1:-1:-1.7");
}

class FakeBoxes : public ITraceBoxView {
  public:
    std::size_t ShownLength(int boxId) override {
        return text[CTraceBoxes::BoxIndex(boxId)].size();
    }
    void PutAtEnd(int boxId, const std::string& trace, bool caretToEnd) override {
        text[CTraceBoxes::BoxIndex(boxId)] += trace;
        scrolled += caretToEnd ? 1 : 0;
        ++puts;
    }
    void EmptyBox(int boxId) override { text[CTraceBoxes::BoxIndex(boxId)].clear(); }
    bool PageShown() const override { return shown; }
    void StartFlushTimer(int ms) override {
        ++timersStarted;
        timerMs = ms;
    }
    void StopFlushTimer() override { timerMs = 0; }
    std::string text[4];
    bool shown = true;
    int timerMs = 0, timersStarted = 0, puts = 0, scrolled = 0;
};

TEST(TraceBoxes, AppendsWaitAndGoInTogether) {
    FakeBoxes view;
    CTraceBoxes boxes(view);
    boxes.BoxAppend(kRecvHexBox, "0B 31\r\n");
    boxes.BoxAppend(kRecvHexBox, "32\r\n");
    boxes.BoxCaretToEnd(kRecvHexBox);
    EXPECT_EQ(view.text[2], "") << "not yet in the box";
    EXPECT_EQ(view.timersStarted, 1) << "one timer for the appends";
    EXPECT_EQ(view.timerMs, kTraceFlushMs);
    EXPECT_EQ(boxes.BoxLength(kRecvHexBox), 11u) << "waiting bytes count as the box will";
    boxes.Flush();
    EXPECT_EQ(view.text[2], "0B 31\r\n32\r\n");
    EXPECT_EQ(view.puts, 1);
    EXPECT_EQ(view.scrolled, 1);
    EXPECT_EQ(view.timerMs, 0) << "timer stopped";
    boxes.Flush();
    EXPECT_EQ(view.puts, 1) << "nothing waits: the box is not touched";

    view.shown = false;
    boxes.BoxAppend(kSentAsciiBox, "x");
    EXPECT_EQ(view.timersStarted, 1) << "a hidden page gets no timer";
    boxes.BoxClear(kSentAsciiBox);
    EXPECT_EQ(boxes.Waiting(kSentAsciiBox), 0u) << "clearing drops what waits";
    boxes.BoxAppend(1053, "label");
    EXPECT_EQ(boxes.BoxLength(1053), 0u) << "not a trace box";
}

TEST(TraceBoxes, FollowShowsOneGatewayAndEmptiesOnChange) {
    FakeBoxes view;
    CTraceBoxes boxes(view);
    view.text[0] = "old";
    EXPECT_TRUE(boxes.Follow("RTU00002"));
    EXPECT_EQ(view.text[0], "") << "a change empties the boxes";
    EXPECT_FALSE(boxes.Follow("RTU00002"));
    boxes.SetTraceSource("RTU00001");
    boxes.BoxAppend(kSentHexBox, "other");
    boxes.BoxClear(kSentHexBox);  // the other gateway's emptying rule
    boxes.SetTraceSource("RTU00002");
    boxes.BoxAppend(kSentHexBox, "mine");
    boxes.Flush();
    EXPECT_EQ(view.text[0], "mine");
    EXPECT_TRUE(boxes.Follow(""));
    boxes.SetTraceSource("RTU00001");
    boxes.BoxAppend(kSentHexBox, "all");
    boxes.Flush();
    EXPECT_EQ(view.text[0], "all");
}

// Paused, the boxes stand still while the trace goes on collecting, the
// emptying rule included; going on shows what they would show.
TEST(TraceBoxes, PauseHoldsTheBoxesAndLosesNothing) {
    FakeBoxes view;
    CTraceBoxes boxes(view);
    boxes.BoxAppend(kRecvHexBox, "0B 31\r\n");
    boxes.Flush();
    boxes.SetPaused(true);
    boxes.BoxAppend(kRecvHexBox, "0B 32\r\n");
    boxes.BoxCaretToEnd(kRecvHexBox);
    boxes.Flush();  // a timer of before, or the box read
    EXPECT_EQ(view.text[2], "0B 31\r\n") << "the box stands still";
    EXPECT_EQ(boxes.BoxLength(kRecvHexBox), 14u) << "counted as if shown";
    // The emptying rule while paused: the box keeps its text on screen.
    boxes.BoxClear(kRecvHexBox);
    boxes.BoxAppend(kRecvHexBox, "0B 33\r\n");
    boxes.BoxCaretToEnd(kRecvHexBox);
    EXPECT_EQ(view.text[2], "0B 31\r\n");
    EXPECT_EQ(boxes.BoxLength(kRecvHexBox), 7u) << "the emptied box counts as empty";
    boxes.BoxAppend(kSentHexBox, "0B 41\r\n");
    boxes.SetPaused(false);
    EXPECT_EQ(view.text[2], "0B 33\r\n");
    EXPECT_EQ(view.text[0], "0B 41\r\n");
    EXPECT_EQ(view.scrolled, 1) << "the caret goes to the end as it would have";
    // Clear empties the boxes and what waits.
    boxes.BoxAppend(kRecvAsciiBox, "x\r\n");
    boxes.ClearAll();
    boxes.Flush();
    for (const std::string& t : view.text) {
        EXPECT_EQ(t, "");
    }
    EXPECT_EQ(TraceFileText({"0B 41\r\n", "", "0B 33", ""}),
              "[Server -> RTU, HEX]\r\n0B 41\r\n\r\n[Server -> RTU, ASCII]\r\n\r\n"
              "[RTU -> Server, HEX]\r\n0B 33\r\n\r\n[RTU -> Server, ASCII]\r\n\r\n");
}

TEST(FollowChoices, SortedOnceBoundedKeepingTheChosen) {
    CFollowChoices f;
    EXPECT_EQ(f.Add("RTU00002", 0).insertAt, 1);
    EXPECT_EQ(f.Add("RTU00001", 0).insertAt, 1);
    EXPECT_EQ(f.Add("RTU00001", 0).insertAt, -1) << "listed once";
    EXPECT_EQ(f.IndexOf("RTU00002"), 2);
    EXPECT_EQ(f.IndexOf(""), 0);
    EXPECT_EQ(f.IndexOf("RTU00009"), -1);
    // "all" and kMaxRtuItems gateways.
    const std::size_t full = static_cast<std::size_t>(kMaxRtuItems) + 1;
    for (int i = 3; f.Items().size() < full; ++i) {
        f.Add("RTU" + std::to_string(10000 + i), 0);
    }
    // Full; "RTU00001" (item 1) chosen: the next one goes instead.
    const CFollowChoices::Edit e = f.Add("RTU99999", 1);
    EXPECT_EQ(e.insertAt, static_cast<int>(full));
    EXPECT_EQ(e.dropAt, (std::vector<int>{2}));
    EXPECT_EQ(f.Items().size(), full);
    EXPECT_EQ(f.Items()[1], "RTU00001");
    EXPECT_EQ(f.IndexOf("RTU00002"), -1);
}

}  // namespace
}  // namespace stowline
