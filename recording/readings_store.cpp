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

namespace {

// The three fields of a line without quotes, as views into it; false when it
// holds a quote (the full reading then) or has not three fields.
bool SplitPlainLine(std::string_view line, std::string_view& key, std::string_view& time,
                    std::string_view& value) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (line.find('"') != std::string_view::npos) {
        return false;
    }
    const std::size_t a = line.find(',');
    const std::size_t b = a == std::string_view::npos ? a : line.find(',', a + 1);
    if (b == std::string_view::npos || line.find(',', b + 1) != std::string_view::npos) {
        return false;
    }
    key = line.substr(0, a);
    time = line.substr(a + 1, b - a - 1);
    value = line.substr(b + 1);
    return true;
}

}  // namespace

void CReadingsStore::Add(const std::string& gatewayId, std::string_view line, std::int64_t nowMs) {
    std::string_view key;
    std::string_view time;
    std::string_view value;
    if (!SplitPlainLine(line, key, time, value)) {
        if (line.find('"') == std::string_view::npos ||
            !SplitReadingLine(line, key_, time_, value_)) {
            return;
        }
        key = key_;
        time = time_;
        value = value_;
    }
    // The key starts with the gateway ID and "_"; the sensor key is the rest.
    std::string_view sensorKey = key;
    if (sensorKey.size() > gatewayId.size() && sensorKey.substr(0, gatewayId.size()) == gatewayId &&
        sensorKey[gatewayId.size()] == '_') {
        sensorKey.remove_prefix(gatewayId.size() + 1);
    }
    GatewayReadings& gw = Touch(gatewayId);
    gw.lastMs = nowMs;
    SensorReadings* r = SensorOf(gw, sensorKey);
    if (r == nullptr) {
        return;  // a gateway naming ever new keys keeps the ones it had
    }
    r->timeText.assign(time);
    r->value.assign(value);
    double number = 0;
    if (ReadingNumber(value, number)) {
        AddPoint(*r, nowMs, number);
    }
    while (points_ > kMaxPoints && gateways_.size() > 1) {
        DropOldestGateway();
    }
}

GatewayReadings& CReadingsStore::Touch(const std::string& gatewayId) {
    if (!recent_.empty() && recent_.front()->first == gatewayId) {
        return recent_.front()->second;  // the lines of a frame come together
    }
    if (auto place = places_.find(std::string_view(gatewayId)); place != places_.end()) {
        recent_.splice(recent_.begin(), recent_, place->second);
        return place->second->operator*().second;
    }
    if (gateways_.size() >= kMaxGateways) {
        DropOldestGateway();
    }
    const auto g = gateways_.emplace(gatewayId, GatewayReadings{}).first;
    recent_.push_front(g);
    places_.emplace(gatewayId, recent_.begin());
    return g->second;
}

SensorReadings* CReadingsStore::SensorOf(GatewayReadings& gw, std::string_view sensorKey) {
    if (auto s = gw.index.find(sensorKey); s != gw.index.end()) {
        return s->second;
    }
    if (gw.sensors.size() >= kMaxSensorsPerGateway) {
        return nullptr;
    }
    SensorReadings* r = &gw.sensors.emplace(std::string(sensorKey), SensorReadings{}).first->second;
    gw.index.emplace(std::string(sensorKey), r);
    return r;
}

void CReadingsStore::AddPoint(SensorReadings& r, std::int64_t nowMs, double number) {
    auto& pts = r.points;
    if (r.spacingMs == 0) {
        r.spacingMs = kFirstSpacingMs;
    }
    if (!pts.empty() && pts.back().ms / r.spacingMs == nowMs / r.spacingMs) {
        pts.back() = ReadingPoint{nowMs, number};
        return;
    }
    pts.push_back(ReadingPoint{nowMs, number});
    ++points_;
    if (pts.size() > kMaxPointsPerSensor) {
        // Half as many points, twice as far apart; the newest one stays. Once
        // every kMaxPointsPerSensor / 2 points: a constant share per reading.
        std::size_t kept = 0;
        for (std::size_t i = pts.size() % 2 == 0 ? 1 : 0; i < pts.size(); i += 2) {
            pts[kept++] = pts[i];
        }
        points_ -= pts.size() - kept;
        pts.resize(kept);
        r.spacingMs *= 2;
    }
}

void CReadingsStore::DropOldestGateway() {
    if (recent_.empty()) {
        return;
    }
    const GatewayMap::iterator oldest = recent_.back();
    recent_.pop_back();
    places_.erase(places_.find(std::string_view(oldest->first)));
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

namespace {

// A plain line's key (up to its first comma); empty for a quoted one, which
// is never taken as the same as another.
std::string_view PlainKey(std::string_view line) {
    const std::size_t comma = line.find(',');
    return line.empty() || line.front() == '"' || comma == std::string_view::npos
               ? std::string_view{}
               : line.substr(0, comma);
}

}  // namespace

bool CReadingTapSink::SameKeys(const Range& a, const Range& b) const {
    if (a.end - a.begin != b.end - b.begin || frameGateway_[a.frame] != frameGateway_[b.frame]) {
        return false;
    }
    for (std::size_t i = 0; i < a.end - a.begin; ++i) {
        const std::string_view k = PlainKey(pending_[a.begin + i].text);
        if (k.empty() || k != PlainKey(pending_[b.begin + i].text)) {
            return false;
        }
    }
    return true;
}

void CReadingTapSink::Deliver(const std::vector<bool>& failed) {
    if (pendingCount_ == 0 || store_ == nullptr) {
        pendingCount_ = 0;
        return;
    }
    // The written frames' lines, a range each.
    ranges_.clear();
    for (std::size_t i = 0; i < pendingCount_;) {
        const std::size_t f = pending_[i].frame;
        std::size_t end = i + 1;
        while (end < pendingCount_ && pending_[end].frame == f) {
            ++end;
        }
        const bool lost =
            (f < failed.size() && failed[f]) || (f < frameFailed_.size() && frameFailed_[f]);
        if (!lost && f < frameGateway_.size()) {
            ranges_.push_back(Range{f, i, end});
        }
        i = end;
    }
    // All lines come at one time: a frame whose sensors the next one names
    // again, in the same order, would only be overwritten by it (the latest
    // reading, and the point of the same span). A gateway's frames mostly
    // are so, and then only its last one of the batch is read.
    const std::int64_t nowMs = platform::NowSeconds() * 1000;
    for (std::size_t r = 0; r < ranges_.size(); ++r) {
        if (r + 1 < ranges_.size() && SameKeys(ranges_[r], ranges_[r + 1])) {
            continue;
        }
        const std::string& gatewayId = frameGateway_[ranges_[r].frame];
        for (std::size_t i = ranges_[r].begin; i < ranges_[r].end; ++i) {
            store_->Add(gatewayId, pending_[i].text, nowMs);
        }
    }
    pendingCount_ = 0;
}

}  // namespace stowline
