#pragma once
// Where decoded reading lines go. The protocol talks to this interface; the
// file recorder is the real one, tests use fakes.
#include <string>
#include <vector>

namespace stowline {

// Told of each day file write that succeeded, right after it: what reads the
// day files on (the broker output) learns what to read without a scan.
class IDayFileObserver {
  public:
    virtual ~IDayFileObserver() = default;
    // The lines of gatewayId now end at offset `end` of the file at `path`;
    // `begin` is where this write started.
    virtual void DayFileWritten(const std::string& path, const std::string& gatewayId,
                                long long begin, long long end) = 0;
};

// An output of the readings besides the day files (the broker output), fed
// by the day files' writes.
class IReadingsOutput : public IDayFileObserver {
  public:
    // Its series for the metrics text, each ending in a line feed.
    virtual std::string MetricsText() const = 0;
    // A short state for the totals line, e.g. "MQTT connected, backlog 0 B".
    virtual std::string StatusText() const = 0;
};

class IRecordSink {
  public:
    virtual ~IRecordSink() = default;
    // Bracket the recorder calls of one received frame; the lines of the
    // calls in between that go to one day file are written with one open,
    // lock, write and close, in order. EndFrame writes them.
    virtual void BeginFrame() {}
    // Returns false when the lines could not be recorded (already reported).
    // Inside a batch nothing is written yet: true, and EndBatch tells.
    virtual bool EndFrame() { return true; }
    // Bracket the frames of a turn (the receives of a connection read one
    // after the other): their lines are gathered and written at EndBatch, one
    // open, lock, write and close per day file, in order. `failed` then holds,
    // for the batch's frames in the order they ended, whether a frame's lines
    // could not all be written (already reported); empty when the sink wrote
    // each frame at its end. Batches may nest: the outermost one writes.
    virtual void BeginBatch() {}
    virtual void EndBatch(std::vector<bool>& failed) { failed.clear(); }
    // Arguments as the recorder takes them: gateway ID (frame bytes, one char
    // per byte), reading lines, by-sensor flag, 0-based record and value
    // positions, number of lines. Returns false on a failure (already reported).
    virtual bool AppendRecords(const std::string& gatewayId, const std::vector<std::string>& lines,
                               int bySensor, int recordPos, int valuePos, int count) = 0;
};

}  // namespace stowline
