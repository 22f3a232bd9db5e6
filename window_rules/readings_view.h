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

// A sensor's latest reading as the table shows it: key, time and value as
// recorded (Latin-1).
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
    double low = 0, high = 0;             // the value axis, with room around the values
    bool secondsOnTicks = false;
};
// The frame of a plot of those points; none for no points (no axes are drawn).
std::optional<PlotFrame> PlotFrameOf(const std::deque<ReadingPoint>& points);

}  // namespace stowline
