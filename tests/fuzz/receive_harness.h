#pragma once
// Plays a byte string as a sequence of receives, quiet times and closes on a
// few gateway connections through the Debug page object with in-memory fakes,
// and checks what must hold whatever the bytes: nothing reaches the recorder
// from a frame whose checksum is wrong, recorder calls stay inside their
// frame, every reading line is three CSV fields (RFC 4180), fewer bytes than
// one receive area are kept per connection, every byte but a zero one of a
// closed connection is traced once, in order, and each connection's stream
// without a quiet time gets the same frames with a LEN of digit form recorded
// when it comes byte by byte or in 256-byte receives as it did in the receives
// played (unless a receive beginning a frame of its own came behind kept
// bytes, which the framer does not join to it).
//
// Input: operations one after another. Operation byte h:
//   h & 3             connection 1 to 4
//   h & 0xE0 == 0xE0  the connection's quiet time passes
//   h & 0xE0 == 0xC0  the connection closes
//   otherwise         a receive; (h >> 2) & 3 is the SaveBySensors value
//                     (2 and 3 record nothing), bit 4 SaveAsUnixFormat, bit 5
//                     "Display Time", bit 7 the link is down. The next byte is
//                     the count (plus one when bit 6 is set: 0 to 256), then
//                     that many bytes (fewer at the end of the input).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/txrx_monitor.h"
#include "recording/bnt_time.h"
#include "tests/protocol/fakes.h"

namespace stowline::testing {

struct ReceiveRunResult {
    std::string problem;     // empty when every check held
    int framesRecorded = 0;  // valid frames handed to the recorder (BeginFrame)
};

namespace detail {

// The receiver's test, written out again on its own: at least 20 + n
// characters and the byte sum of ID through body in CHECKSUM.
inline bool ChecksumHolds(const std::string& text) {
    if (text.size() < 19) {
        return false;
    }
    const long n = std::strtol(text.substr(15, 4).c_str(), nullptr, 10);
    if (n < 0 || text.size() < static_cast<std::size_t>(20 + n)) {
        return false;
    }
    unsigned sum = 0;
    for (long i = 1; i < 19 + n; ++i) {
        sum += static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]);
    }
    return static_cast<std::uint8_t>(text[static_cast<std::size_t>(19 + n)]) ==
           static_cast<std::uint8_t>((sum & 0xFF) | 0x80);
}

// The fields of one CSV record as RFC 4180 reads it (no line end); false
// when it is not one: a quote inside an unquoted field, a quoted field not
// closed or followed by something other than a comma.
inline bool CsvFields(const std::string& record, std::vector<std::string>& fields) {
    fields.assign(1, std::string());
    std::size_t i = 0;
    while (i <= record.size()) {
        std::string& field = fields.back();
        if (i < record.size() && record[i] == '"') {
            for (++i;; ++i) {
                if (i >= record.size()) {
                    return false;
                }
                if (record[i] == '"') {
                    if (i + 1 < record.size() && record[i + 1] == '"') {
                        field.push_back('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(record[i]);
            }
        } else {
            while (i < record.size() && record[i] != ',') {
                if (record[i] == '"' || record[i] == '\r' || record[i] == '\n') {
                    return false;
                }
                field.push_back(record[i++]);
            }
        }
        if (i == record.size()) {
            return true;
        }
        if (record[i] != ',') {
            return false;
        }
        ++i;
        fields.emplace_back();
    }
    return true;
}

class CheckingSink : public IRecordSink {
  public:
    CheckingSink(FakeMonitorView& view, ReceiveRunResult& result) : view_(view), result_(result) {}

    void BeginFrame() override {
        if (inFrame_) {
            Fail("BeginFrame inside a frame");
        }
        inFrame_ = true;
        const std::string frame = view_.LastTracedFrame();
        if (!ChecksumHolds(frame)) {
            Fail("a frame with a wrong checksum reached the recorder");
        }
        frameId_ = frame.substr(1, 8);
        frameId_ = frameId_.substr(0, frameId_.find('\0'));
        frames.push_back(frame);
        ++result_.framesRecorded;
    }
    bool EndFrame() override {
        if (!inFrame_) {
            Fail("EndFrame outside a frame");
        }
        inFrame_ = false;
        return true;
    }
    bool AppendRecords(const std::string& gatewayId, const std::vector<std::string>& lines,
                       int bySensor, int recordPos, int valuePos, int count) override {
        if (!inFrame_) {
            Fail("AppendRecords outside a frame");
        }
        if (recordingMode != 0 && recordingMode != 1) {
            Fail("recorded although SaveBySensors is neither 0 nor 1");
        }
        if (gatewayId != frameId_) {
            Fail("readings under another gateway ID than the frame's");
        }
        if (count != static_cast<int>(lines.size()) || (bySensor != 0 && bySensor != 1) ||
            recordPos < 0 || recordPos > 7 || valuePos < 0 || valuePos > 23) {
            Fail("recorder call arguments out of range");
        }
        std::vector<std::string> fields;
        for (const std::string& line : lines) {
            if (line.empty() || line.back() != '\n' ||
                !CsvFields(line.substr(0, line.size() - 1), fields) || fields.size() != 3 ||
                fields[0].compare(0, gatewayId.size() + 1, gatewayId + "_") != 0) {
                Fail("malformed reading line");
            }
        }
        return true;
    }

    int recordingMode = 0;
    std::vector<std::string> frames;  // SOF through CHECKSUM of each frame recorded

  private:
    void Fail(const char* what) {
        if (result_.problem.empty()) {
            result_.problem = what;
        }
    }

    FakeMonitorView& view_;
    ReceiveRunResult& result_;
    bool inFrame_ = false;
    std::string frameId_;
};

// The frames recorded when a connection's stream arrives in receives of
// `piece` bytes.
inline std::vector<std::string> FramesRecordedIn(const std::string& stream, std::size_t piece) {
    ReceiveRunResult ignored;
    FakeMonitorView view;
    FakeGatewayLink link;
    FakeRecordingOptions options;
    CheckingSink sink(view, ignored);
    CTxRxMonitorDlg monitor(view, link, sink, options);
    monitor.OnInitDialog();
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t count = std::min(piece, stream.size() - at);
        monitor.ProcessReceivedFrame(1, reinterpret_cast<const std::uint8_t*>(stream.data() + at),
                                     static_cast<int>(count));
    }
    monitor.ConnectionClosed(1);
    return sink.frames;
}

// One connection's bytes since it opened, the frames recorded from them and
// the bytes traced.
struct ConnectionLife {
    std::string stream;
    std::vector<std::string> frames;
    std::string traced;
    bool quiet = false;  // a quiet time has passed: what was decided depended on time
    // A receive that begins with the start byte and holds a header came behind
    // kept bytes: the framer never joins them, which depends on the receives.
    bool joined = false;
};

// The frames whose LEN is blanks then digits: those the cutting must not change.
inline std::vector<std::string> WithDigitLen(const std::vector<std::string>& frames) {
    std::vector<std::string> kept;
    for (const std::string& f : frames) {
        const std::string len = f.substr(15, 4);
        const std::size_t digits = len.find_first_not_of(' ');
        if (digits != std::string::npos &&
            len.find_first_not_of("0123456789", digits) == std::string::npos) {
            kept.push_back(f);
        }
    }
    return kept;
}

inline const char* CuttingProblem(const ConnectionLife& life) {
    if (life.quiet || life.joined) {
        return nullptr;
    }
    const std::vector<std::string> played = WithDigitLen(life.frames);
    if (WithDigitLen(FramesRecordedIn(life.stream, 1)) != played) {
        return "the stream byte by byte gets other frames recorded";
    }
    if (WithDigitLen(FramesRecordedIn(life.stream, 256)) != played) {
        return "the stream in 256-byte receives gets other frames recorded";
    }
    return nullptr;
}

}  // namespace detail

inline ReceiveRunResult RunReceives(const std::uint8_t* data, std::size_t size) {
    ReceiveRunResult result;
    platform::SetClockForTesting([] { return std::int64_t{1700000000}; });

    FakeMonitorView view;
    FakeGatewayLink link;
    FakeRecordingOptions options;
    detail::CheckingSink sink(view, result);
    CTxRxMonitorDlg monitor(view, link, sink, options);
    monitor.OnInitDialog();
    detail::ConnectionLife lives[5];
    const std::string prefix = CBntTime().GetNowText() + ":";
    // The ASCII entries of the last operation go to its connection's trace.
    const auto takeTrace = [&](int connection) {
        for (const std::string& entry : view.receivedEntries) {
            const std::size_t skip = monitor.displayTime != 0 ? prefix.size() : 0;
            if (entry.compare(0, skip, prefix, 0, skip) != 0) {
                result.problem = "a traced entry without its time prefix";
            }
            lives[connection].traced += entry.substr(std::min(skip, entry.size()));
        }
        view.receivedEntries.clear();
    };
    // The connection closes: the frames recorded then belong to the life that ends.
    const auto endLife = [&](int connection) {
        detail::ConnectionLife& life = lives[connection];
        sink.frames.clear();
        link.Close(connection);
        monitor.ConnectionClosed(connection);
        life.frames.insert(life.frames.end(), sink.frames.begin(), sink.frames.end());
        takeTrace(connection);
        std::string sent = life.stream;
        std::erase(sent, '\0');
        if (life.traced != sent && result.problem.empty()) {
            result.problem = "received bytes not traced exactly once, in order";
        }
        if (const char* problem = detail::CuttingProblem(life); problem && result.problem.empty()) {
            result.problem = problem;
        }
        life = {};
    };

    std::size_t at = 0;
    while (at < size && result.problem.empty()) {
        const std::uint8_t h = data[at++];
        const int connection = 1 + (h & 3);
        if ((h & 0xE0) == 0xE0) {
            sink.frames.clear();
            monitor.ConnectionQuiet(connection);
            takeTrace(connection);
            lives[connection].quiet = true;
            lives[connection].frames.insert(lives[connection].frames.end(), sink.frames.begin(),
                                            sink.frames.end());
            continue;
        }
        if ((h & 0xC0) == 0xC0) {
            endLife(connection);
            continue;
        }
        if (at >= size) {
            break;
        }
        std::size_t count = data[at++] + ((h & 0x40) != 0 ? 1 : 0);
        count = std::min(count, size - at);
        options.bySensors = (h >> 2) & 3;
        options.unixFormat = (h >> 4) & 1;
        monitor.displayTime = (h >> 5) & 1;
        sink.recordingMode = options.bySensors;
        link.linkState = (h & 0x80) != 0 ? 0 : 1;
        sink.frames.clear();
        if (count >= kInboundHeaderSize && data[at] == 0x0B &&
            monitor.KeptByteCount(connection) > 0) {
            lives[connection].joined = true;
        }
        monitor.ProcessReceivedFrame(connection, data + at, static_cast<int>(count));
        takeTrace(connection);
        lives[connection].stream.append(reinterpret_cast<const char*>(data + at), count);
        lives[connection].frames.insert(lives[connection].frames.end(), sink.frames.begin(),
                                        sink.frames.end());
        at += count;
        for (int c = 1; c <= 4; ++c) {
            // A frame of a whole receive area may wait behind the byte that went
            // out as the last frame's EOF, and that byte stays kept too.
            if (monitor.KeptByteCount(c) > CStreamFramer::kWindow) {
                result.problem = "more than a receive area's worth of bytes kept for a connection";
            }
        }
        for (const FakeGatewayLink::Sent& sent : link.sent) {
            if (sent.bytes.size() != 29) {
                result.problem = "time-sync frame of the wrong size";
            }
        }
        link.sent.clear();
    }
    for (int c = 1; c <= 4 && result.problem.empty(); ++c) {
        endLife(c);
    }
    platform::SetClockForTesting({});
    return result;
}

}  // namespace stowline::testing
