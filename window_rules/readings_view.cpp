#include "window_rules/readings_view.h"

#include <algorithm>

namespace stowline {

namespace {
// Room above and below the values: a twentieth of their range, at least half a unit.
constexpr double kValuePadShare = 0.05;
constexpr double kLeastValuePad = 0.5;
}  // namespace

std::string ReadingsHeading(const std::string& gatewayId, const GatewayReadings* g, bool hidden) {
    if (gatewayId.empty()) {
        return "Choose a gateway to see its latest readings.";
    }
    const std::string note = hidden ? " (its row is hidden by the filter)" : "";
    if (g == nullptr) {
        return "No readings from " + gatewayId + " yet" + note + ".";
    }
    return "Latest readings of " + gatewayId + note;
}

std::vector<LatestReadingRow> LatestReadingRows(const GatewayReadings* g) {
    std::vector<LatestReadingRow> rows;
    if (g != nullptr) {
        rows.reserve(g->sensors.size());
        for (const auto& [key, r] : g->sensors) {
            rows.push_back({key, r.timeText, r.value});
        }
    }
    return rows;
}

std::vector<std::string> PlottableSensors(const GatewayReadings* g) {
    std::vector<std::string> keys;
    if (g != nullptr) {
        for (const auto& [key, r] : g->sensors) {
            if (!r.points.empty()) {
                keys.push_back(key);
            }
        }
    }
    return keys;
}

int KeptPlotChoice(const std::vector<std::string>& sensors, std::string_view chosen) {
    if (sensors.empty()) {
        return -1;
    }
    const auto it = std::find(sensors.begin(), sensors.end(), chosen);
    return it == sensors.end() ? 0 : static_cast<int>(it - sensors.begin());
}

const SensorReadings* PlottedSensor(const GatewayReadings* g, std::string_view sensor) {
    if (g == nullptr) {
        return nullptr;
    }
    const auto it = g->sensors.find(sensor);
    return it == g->sensors.end() ? nullptr : &it->second;
}

std::optional<PlotFrame> PlotFrameOf(const std::deque<ReadingPoint>& points) {
    if (points.empty()) {
        return std::nullopt;
    }
    const auto [lo, hi] = std::minmax_element(
        points.begin(), points.end(),
        [](const ReadingPoint& a, const ReadingPoint& b) { return a.value < b.value; });
    const double pad = std::max((hi->value - lo->value) * kValuePadShare, kLeastValuePad);
    PlotFrame f;
    f.low = lo->value - pad;
    f.high = hi->value + pad;
    f.firstMs = points.front().ms;
    f.endMs = std::max(points.back().ms, f.firstMs + kShortestPlotSpanMs);
    // Minutes alone would label a short span's ticks all alike.
    f.secondsOnTicks = f.endMs - f.firstMs < kSecondsShownBelowMs;
    return f;
}

}  // namespace stowline
