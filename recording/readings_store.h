#pragma once
// What each gateway sent lately, for the Gateways page's readings pane: the
// latest reading of every sensor key and, for the plot, its numeric values
// over the last hour. Fed with the reading lines as they are recorded; bounded
// per gateway and in total, so a network of many busy gateways cannot grow it
// without end. No Qt here.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "recording/record_sink.h"

namespace stowline {

struct ReadingPoint {
    std::int64_t ms = 0;  // when it was recorded, milliseconds since 1970
    double value = 0;
};

struct SensorReadings {
    std::string timeText;  // the time text as recorded
    std::string value;     // the value as recorded
    // Numeric values only, oldest first, since the program started: one per
    // spacingMs (the last of each such span). When they are kMaxPointsPerSensor,
    // every second one goes and the spacing doubles, so a sensor keeps a
    // bounded number of points over any run.
    std::deque<ReadingPoint> points;
    std::int64_t spacingMs = 0;
};

// Hashes a key given as any string type, so that a lookup builds no string.
struct ReadingKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
        return std::hash<std::string_view>{}(key);
    }
};

struct GatewayReadings {
    std::map<std::string, SensorReadings, std::less<>> sensors;  // by sensor key
    std::int64_t lastMs = 0;
    // The same sensors by hash, for the store's constant cost per reading
    // (the map's nodes stay where they are).
    std::unordered_map<std::string, SensorReadings*, ReadingKeyHash, std::equal_to<>> index;
};

class CReadingsStore {
  public:
    static constexpr std::size_t kMaxGateways = 200;
    static constexpr std::size_t kMaxSensorsPerGateway = 256;
    static constexpr std::int64_t kFirstSpacingMs = 1000;
    static constexpr std::size_t kMaxPointsPerSensor = 120;
    // The whole store (16 bytes a point): past it the gateway heard from
    // least recently goes. 99 gateways of 192 sensors stay below it.
    static constexpr std::size_t kMaxPoints = 3'000'000;

    // One reading line as the recorder takes it: key "," time "," value LF,
    // the key being the gateway ID "_" sensor code "_" value number.
    void Add(const std::string& gatewayId, std::string_view line, std::int64_t nowMs);

    const GatewayReadings* Find(std::string_view gatewayId) const;
    std::size_t GatewayCount() const { return gateways_.size(); }
    std::size_t PointCount() const { return points_; }

  private:
    using GatewayMap = std::map<std::string, GatewayReadings, std::less<>>;
    // The gateway's entry, made when new (the one heard from least recently
    // going when there are kMaxGateways), and marked as heard from now.
    GatewayReadings& Touch(const std::string& gatewayId);
    SensorReadings* SensorOf(GatewayReadings& gw, std::string_view sensorKey);
    void AddPoint(SensorReadings& r, std::int64_t nowMs, double number);
    void DropOldestGateway();

    GatewayMap gateways_;
    // The gateways, heard from most recently first; each gateway's place in
    // it by ID. Constant time for a reading, also with ever new gateways.
    std::list<GatewayMap::iterator> recent_;
    std::unordered_map<std::string, std::list<GatewayMap::iterator>::iterator, ReadingKeyHash,
                       std::equal_to<>>
        places_;
    std::size_t points_ = 0;
    std::string key_, time_, value_;  // a quoted line's fields, their room reused
};

// The three fields of a reading line (quotes of the CSV form removed); false
// when it has not three.
bool SplitReadingLine(std::string_view line, std::string& key, std::string& time,
                      std::string& value);
// The value as a finite number, false for anything else ("", "N/A", "12a").
bool ReadingNumber(std::string_view value, double& number);

// The recorder's sink, with every line it recorded also given to a store
// when one is set (once the frame's lines are written: a frame whose file
// failed adds none; in a batch, once the batch has been written).
class CReadingTapSink : public IRecordSink {
  public:
    explicit CReadingTapSink(IRecordSink& inner, CReadingsStore* store = nullptr)
        : inner_(inner), store_(store) {}
    void SetStore(CReadingsStore* store) { store_ = store; }
    void BeginFrame() override;
    bool EndFrame() override;
    void BeginBatch() override;
    void EndBatch(std::vector<bool>& failed) override;
    bool AppendRecords(const std::string& gatewayId, const std::vector<std::string>& lines,
                       int bySensor, int recordPos, int valuePos, int count) override;

  private:
    // The lines of the frames so far, each with its frame's number; the strings are reused.
    struct Line {
        std::size_t frame = 0;
        std::string text;
    };
    // The lines [begin, end) of pending_, those of one frame.
    struct Range {
        std::size_t frame = 0;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    // Gives the store the lines of the frames that were written, and forgets them all.
    void Deliver(const std::vector<bool>& failed);
    // The two frames' lines name the same gateway and keys, in the same order.
    bool SameKeys(const Range& a, const Range& b) const;

    IRecordSink& inner_;
    CReadingsStore* store_;
    int batchDepth_ = 0;
    std::size_t frame_ = 0;  // the frame being recorded, counted in its batch
    std::vector<std::string> frameGateway_;
    std::vector<bool> frameFailed_;  // failures told at once by the inner sink
    std::vector<Line> pending_;
    std::size_t pendingCount_ = 0;
    std::vector<Range> ranges_;
};

}  // namespace stowline
