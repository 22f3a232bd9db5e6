#include "recording/readings_store.h"

#include <charconv>
#include <cmath>

#include "platform/clock.h"

namespace stowline {

namespace {

// One field of a CSV line from pos on; pos ends after its comma (or at npos).
bool NextField(std::string_view line, std::size_t& pos, std::string& out) {
    out.clear();
    if (pos == std::string_view::npos || pos > line.size()) {
        return false;
    }
    if (pos < line.size() && line[pos] == '"') {
        std::size_t i = pos + 1;
        for (;;) {
            const std::size_t quote = line.find('"', i);
            if (quote == std::string_view::npos) {
                return false;
            }
            out.append(line.substr(i, quote - i));
            if (quote + 1 < line.size() && line[quote + 1] == '"') {
                out.push_back('"');
                i = quote + 2;
                continue;
            }
            i = quote + 1;
            break;
        }
        if (i < line.size() && line[i] != ',') {
            return false;
        }
        pos = i < line.size() ? i + 1 : std::string_view::npos;
        return true;
    }
    const std::size_t comma = line.find(',', pos);
    out.assign(line.substr(pos, comma == std::string_view::npos ? line.npos : comma - pos));
    pos = comma == std::string_view::npos ? std::string_view::npos : comma + 1;
    return true;
}

}  // namespace

bool SplitReadingLine(std::string_view line, std::string& key, std::string& time,
                      std::string& value) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    std::size_t pos = 0;
    return NextField(line, pos, key) && NextField(line, pos, time) && NextField(line, pos, value) &&
           pos == std::string_view::npos;
}

bool ReadingNumber(std::string_view value, double& number) {
    while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    while (!value.empty() && value.back() == ' ') {
        value.remove_suffix(1);
    }
    if (!value.empty() && value.front() == '+') {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return false;
    }
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    return ec == std::errc() && ptr == end && std::isfinite(number);
}

void CReadingsStore::Add(const std::string& gatewayId, std::string_view line, std::int64_t nowMs) {
    std::string& key = key_;
    std::string& time = time_;
    std::string& value = value_;
    if (!SplitReadingLine(line, key, time, value)) {
        return;
    }
    // The key starts with the gateway ID and "_"; the sensor key is the rest.
    std::string_view sensorKey = key;
    if (sensorKey.size() > gatewayId.size() && sensorKey.substr(0, gatewayId.size()) == gatewayId &&
        sensorKey[gatewayId.size()] == '_') {
        sensorKey.remove_prefix(gatewayId.size() + 1);
    }
    auto g = gateways_.find(std::string_view(gatewayId));
    if (g == gateways_.end()) {
        if (gateways_.size() >= kMaxGateways) {
            DropOldestGateway({});
        }
        g = gateways_.emplace(gatewayId, GatewayReadings{}).first;
    }
    GatewayReadings& gw = g->second;
    gw.lastMs = nowMs;
    auto s = gw.sensors.find(sensorKey);
    if (s == gw.sensors.end()) {
        if (gw.sensors.size() >= kMaxSensorsPerGateway) {
            return;  // a gateway naming ever new keys keeps the ones it had
        }
        s = gw.sensors.emplace(std::string(sensorKey), SensorReadings{}).first;
    }
    SensorReadings& r = s->second;
    r.timeText.assign(time);
    r.value.assign(value);
    double number = 0;
    if (!ReadingNumber(value, number)) {
        return;
    }
    auto& pts = r.points;
    if (r.spacingMs == 0) {
        r.spacingMs = kFirstSpacingMs;
    }
    if (!pts.empty() && pts.back().ms / r.spacingMs == nowMs / r.spacingMs) {
        pts.back() = ReadingPoint{nowMs, number};
    } else {
        pts.push_back(ReadingPoint{nowMs, number});
        ++points_;
    }
    if (pts.size() > kMaxPointsPerSensor) {
        // Half as many points, twice as far apart; the newest one stays.
        std::deque<ReadingPoint> kept;
        for (std::size_t i = pts.size() % 2 == 0 ? 1 : 0; i < pts.size(); i += 2) {
            kept.push_back(pts[i]);
        }
        points_ -= pts.size() - kept.size();
        pts = std::move(kept);
        r.spacingMs *= 2;
    }
    while (points_ > kMaxPoints && gateways_.size() > 1) {
        DropOldestGateway(gatewayId);
    }
}

void CReadingsStore::DropOldestGateway(std::string_view keep) {
    auto oldest = gateways_.end();
    for (auto it = gateways_.begin(); it != gateways_.end(); ++it) {
        if (it->first != keep &&
            (oldest == gateways_.end() || it->second.lastMs < oldest->second.lastMs)) {
            oldest = it;
        }
    }
    if (oldest == gateways_.end()) {
        return;
    }
    for (const auto& [key, r] : oldest->second.sensors) {
        points_ -= r.points.size();
    }
    gateways_.erase(oldest);
}

const GatewayReadings* CReadingsStore::Find(std::string_view gatewayId) const {
    auto it = gateways_.find(gatewayId);
    return it == gateways_.end() ? nullptr : &it->second;
}

void CReadingTapSink::BeginFrame() {
    if (batchDepth_ == 0) {
        frame_ = 0;
        pendingCount_ = 0;
    }
    if (frameGateway_.size() <= frame_) {
        frameGateway_.resize(frame_ + 1);
    }
    frameGateway_[frame_].clear();
    frameFailed_.resize(frame_ + 1);
    frameFailed_[frame_] = false;
    inner_.BeginFrame();
}

bool CReadingTapSink::AppendRecords(const std::string& gatewayId,
                                    const std::vector<std::string>& lines, int bySensor,
                                    int recordPos, int valuePos, int count) {
    const bool ok = inner_.AppendRecords(gatewayId, lines, bySensor, recordPos, valuePos, count);
    if (ok && store_ != nullptr && frame_ < frameGateway_.size()) {
        frameGateway_[frame_] = gatewayId;
        for (int i = 0; i < count && i < static_cast<int>(lines.size()); ++i) {
            if (pendingCount_ == pending_.size()) {
                pending_.emplace_back();
            }
            Line& l = pending_[pendingCount_++];
            l.frame = frame_;
            l.text.assign(lines[static_cast<std::size_t>(i)]);
        }
    }
    return ok;
}

bool CReadingTapSink::EndFrame() {
    const bool ok = inner_.EndFrame();
    if (frame_ < frameFailed_.size()) {
        frameFailed_[frame_] = !ok;
    }
    if (batchDepth_ > 0) {
        ++frame_;
        return ok;
    }
    Deliver({});
    return ok;
}

void CReadingTapSink::BeginBatch() {
    if (batchDepth_++ == 0) {
        frame_ = 0;
        pendingCount_ = 0;
    }
    inner_.BeginBatch();
}

void CReadingTapSink::EndBatch(std::vector<bool>& failed) {
    inner_.EndBatch(failed);
    if (batchDepth_ == 0 || --batchDepth_ > 0) {
        return;
    }
    Deliver(failed);
    frame_ = 0;
}

void CReadingTapSink::Deliver(const std::vector<bool>& failed) {
    if (pendingCount_ > 0 && store_ != nullptr) {
        const std::int64_t nowMs = platform::NowSeconds() * 1000;
        for (std::size_t i = 0; i < pendingCount_; ++i) {
            const std::size_t f = pending_[i].frame;
            const bool lost =
                (f < failed.size() && failed[f]) || (f < frameFailed_.size() && frameFailed_[f]);
            if (!lost && f < frameGateway_.size()) {
                store_->Add(frameGateway_[f], pending_[i].text, nowMs);
            }
        }
    }
    pendingCount_ = 0;
}

}  // namespace stowline
