// The readings pane's plot: a silence is a gap in the line, the span choice
// narrows the plot to the newest points.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QtCharts/QLineSeries>

#include "recording/readings_store.h"
#include "ui/readings_pane.h"
#include "ui/ui_support.h"
#include "window_rules/readings_view.h"

namespace stowline {
namespace {

TEST(ReadingsPane, SilenceIsAGapAndTheSpanNarrowsThePlot) {
    test::EnsureApp();
    CReadingsStore store;
    constexpr std::int64_t kStart = 1'700'000'000'000;
    // A reading every 10 s for 20 min, silence for 40 min, then 5 min more.
    auto add = [&](std::int64_t fromS, std::int64_t toS) {
        for (std::int64_t s = fromS; s <= toS; s += 10) {
            store.Add("RTU00001", "RTU00001_A_1,1700000000000,5\n", kStart + s * 1000);
        }
    };
    add(0, 20 * 60);
    add(60 * 60, 65 * 60);
    CReadingsPane pane;
    pane.Show("RTU00001", &store);
    ASSERT_EQ(pane.SpanChoice()->currentText(), "1 h");
    std::vector<QLineSeries*> runs = pane.PlotRunSeries();
    ASSERT_EQ(runs.size(), 2u) << "the silence is no line";
    EXPECT_EQ(runs[1]->at(0).x(), static_cast<qreal>(kStart + 60 * 60 * 1000));
    pane.SpanChoice()->setCurrentIndex(static_cast<int>(PlotSpan::k10Minutes));
    emit pane.SpanChoice()->activated(static_cast<int>(PlotSpan::k10Minutes));
    runs = pane.PlotRunSeries();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->at(0).x(), static_cast<qreal>(kStart + 60 * 60 * 1000))
        << "only the last 10 minutes";
    EXPECT_EQ(runs[0]->count(), 31);
}

}  // namespace
}  // namespace stowline
