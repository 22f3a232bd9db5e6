#include "window_rules/readings_view.h"

#include <algorithm>
#include <cmath>

#include "recording/bnt_time.h"

namespace stowline {

namespace {
// Room above and below the values: a twentieth of their range, at least half a unit.
constexpr double kValuePadShare = 0.05;
constexpr double kLeastValuePad = 0.5;
// About this many steps between the value axis's ticks.
constexpr double kValueSteps = 5;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The round step (1, 2 or 5 times a power of ten) for a span in about kValueSteps.
double RoundStep(double span) {
    const double raw = span / kValueSteps;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (raw <= m * power) {
            return m * power;
        }
    }
    return 10 * power;
}

// The sensors of a gateway, in natural order.
std::vector<const std::pair<const std::string, SensorReadings>*> InNaturalOrder(
    const GatewayReadings& g) {
    std::vector<const std::pair<const std::string, SensorReadings>*> out;
    out.reserve(g.sensors.size());
    for (const auto& entry : g.sensors) {
        out.push_back(&entry);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto* a, const auto* b) { return NaturalLess(a->first, b->first); });
    return out;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Numbers by value: without their leading zeros, the longer is larger.
            const std::size_t ai = i, bj = j;
            while (i < a.size() && IsDigit(a[i])) {
                ++i;
            }
            while (j < b.size() && IsDigit(b[j])) {
                ++j;
            }
            std::string_view na = a.substr(ai, i - ai), nb = b.substr(bj, j - bj);
            na.remove_prefix(std::min(na.find_first_not_of('0'), na.size()));
            nb.remove_prefix(std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::string ShownReadingTime(std::string_view timeText) {
    std::int64_t ms = 0;
    if (!ReadingTimeToMillis(timeText, ms)) {
        return std::string(timeText);
    }
    std::string shown = LocalMillisText(ms);
    return shown.empty() ? std::string(timeText) : shown;
}

std::string LocalMillisText(std::int64_t ms) {
    // "2024-03-05T09:07:04.005+01:00": the date and the time with its milliseconds.
    constexpr std::size_t kDateTimeMs = 23;
    std::string iso = Iso8601Millis(ms);
    if (iso.size() < kDateTimeMs) {
        return {};
    }
    iso.resize(kDateTimeMs);
    iso[10] = ' ';
    return iso;
}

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
        for (const auto* entry : InNaturalOrder(*g)) {
            rows.push_back(
                {entry->first, ShownReadingTime(entry->second.timeText), entry->second.value});
        }
    }
    return rows;
}

std::vector<std::string> PlottableSensors(const GatewayReadings* g) {
    std::vector<std::string> keys;
    if (g != nullptr) {
        for (const auto* entry : InNaturalOrder(*g)) {
            if (!entry->second.points.empty()) {
                keys.push_back(entry->first);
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
    double low = lo->value - pad;
    if (lo->value >= 0 && low < 0) {
        low = 0;  // counts, levels, percentages: no axis below 0 for them
    }
    const double high = hi->value + pad;
    const double step = RoundStep(high - low);
    f.low = std::floor(low / step) * step;
    f.high = std::ceil(high / step) * step;
    f.valueTicks = static_cast<int>(std::lround((f.high - f.low) / step)) + 1;
    f.firstMs = points.front().ms;
    f.endMs = std::max(points.back().ms, f.firstMs + kShortestPlotSpanMs);
    // Minutes alone would label a short span's ticks all alike.
    f.secondsOnTicks = f.endMs - f.firstMs < kSecondsShownBelowMs;
    return f;
}

std::deque<ReadingPoint> PointsInSpan(const std::deque<ReadingPoint>& points, PlotSpan span) {
    constexpr std::int64_t kMinuteMs = 60 * 1000;
    std::int64_t spanMs = 0;
    switch (span) {
        case PlotSpan::k10Minutes:
            spanMs = 10 * kMinuteMs;
            break;
        case PlotSpan::kHour:
            spanMs = 60 * kMinuteMs;
            break;
        case PlotSpan::kDay:
            spanMs = 24 * 60 * kMinuteMs;
            break;
        case PlotSpan::kAll:
            return points;
    }
    if (points.empty()) {
        return points;
    }
    const std::int64_t from = points.back().ms - spanMs;
    const auto first = std::find_if(points.begin(), points.end(),
                                    [from](const ReadingPoint& p) { return p.ms >= from; });
    return std::deque<ReadingPoint>(first, points.end());
}

std::vector<std::vector<ReadingPoint>> PlotRuns(const std::deque<ReadingPoint>& points) {
    std::vector<std::vector<ReadingPoint>> runs;
    if (points.empty()) {
        return runs;
    }
    std::vector<std::int64_t> steps;
    for (std::size_t i = 1; i < points.size(); ++i) {
        steps.push_back(points[i].ms - points[i - 1].ms);
    }
    std::int64_t usual = 0;
    if (!steps.empty()) {
        std::vector<std::int64_t> sorted = steps;
        std::nth_element(sorted.begin(),
                         sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        usual = sorted[sorted.size() / 2];
    }
    runs.emplace_back();
    runs.back().push_back(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (usual > 0 &&
            static_cast<double>(steps[i - 1]) > kGapFactor * static_cast<double>(usual)) {
            runs.emplace_back();
        }
        runs.back().push_back(points[i]);
    }
    return runs;
}

}  // namespace stowline
