#pragma once
// The Gateways page's readings pane, in both windows: its heading, the
// chosen gateway's latest reading of every sensor, the sensors that can be
// plotted, and the plot's frame (the span of time and of values shown).
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/readings_store.h"

namespace stowline {

// The pane's heading for the gateway shown ("" none) and its readings
// (nullptr: none yet). Latin-1, as gateway IDs are. The pane follows the
// gateway the operator chose (a highlighted row), not the table's cursor, and
// keeps it while the filter hides its row: hidden says so.
std::string ReadingsHeading(const std::string& gatewayId, const GatewayReadings* g,
                            bool hidden = false);
// The heading while the row chosen is a connection that has named no gateway.
inline constexpr const char* kNoGatewayIdHeading = "This connection has named no gateway yet.";

// Sensor keys in natural order: runs of digits by their number, so A_2
// comes before A_10 (as text, A_10 came first).
bool NaturalLess(std::string_view a, std::string_view b);
// A reading's time as the pane shows it: local, with milliseconds, in both
// recording forms ("2024-03-05 09:07:04.005"); a text that names no instant
// stays as recorded.
std::string ShownReadingTime(std::string_view timeText);
// Milliseconds since 1970 as "2024-03-05 09:07:04.005" in local time; "" when
// they cannot be converted.
std::string LocalMillisText(std::int64_t ms);

// A sensor's latest reading as the table shows it: key and value as
// recorded (Latin-1), the time as ShownReadingTime; sensors in natural order.
struct LatestReadingRow {
    std::string sensor, time, value;
    friend bool operator==(const LatestReadingRow&, const LatestReadingRow&) = default;
};
std::vector<LatestReadingRow> LatestReadingRows(const GatewayReadings* g);

// The sensors with numeric values to plot, in the order of the table.
std::vector<std::string> PlottableSensors(const GatewayReadings* g);
// The item of `sensors` to choose once the list has changed: the one chosen
// before while it is there, else the first (-1 for an empty list).
int KeptPlotChoice(const std::vector<std::string>& sensors, std::string_view chosen);
// A sensor's readings, nullptr when the gateway has none of that key.
const SensorReadings* PlottedSensor(const GatewayReadings* g, std::string_view sensor);

// The plot spans at least a minute; below ten minutes its ticks show seconds.
inline constexpr std::int64_t kShortestPlotSpanMs = 60 * 1000;
inline constexpr std::int64_t kSecondsShownBelowMs = 10 * 60 * 1000;
struct PlotFrame {
    std::int64_t firstMs = 0, endMs = 0;  // the time axis
    // The value axis: room around the values, ends on round ticks (1, 2 or 5
    // times a power of ten apart), never below 0 for values that are not.
    double low = 0, high = 0;
    int valueTicks = 2;  // ticks on the value axis, the ends included
    bool secondsOnTicks = false;
};
// The frame of a plot of those points; none for no points (no axes are drawn).
std::optional<PlotFrame> PlotFrameOf(const std::deque<ReadingPoint>& points);

// The time the plot spans: the last 10 minutes, hour or day before the newest
// point, or everything the store keeps.
enum class PlotSpan { k10Minutes, kHour, kDay, kAll };
inline constexpr const char* kPlotSpanTexts[] = {"10 min", "1 h", "24 h", "All kept"};
inline constexpr PlotSpan kDefaultPlotSpan = PlotSpan::kHour;
// The points of the span, oldest first.
std::deque<ReadingPoint> PointsInSpan(const std::deque<ReadingPoint>& points, PlotSpan span);
// Gaps as gaps: the points cut into runs wherever two lie farther apart than
// kGapFactor times the usual (median) step between them, each run drawn as
// a line of its own.
inline constexpr double kGapFactor = 5;
std::vector<std::vector<ReadingPoint>> PlotRuns(const std::deque<ReadingPoint>& points);

}  // namespace stowline
