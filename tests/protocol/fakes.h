#pragma once
// In-memory stand-ins for the Debug page controls, the connection server, the
// recorder and the recording options. No test framework here: the fuzz target
// uses them too.
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "protocol/interfaces.h"
#include "recording/record_sink.h"
#include "tests/common/frames.h"

namespace stowline::testing {

// Trace boxes behave like a multi-line edit control: the text holds "\r\n" as
// two characters, and an append replaces the selection at the caret.
class FakeMonitorView : public IMonitorView {
  public:
    struct Box {
        std::string text;
        std::size_t caret = 0;
    };

    std::size_t BoxLength(int boxId) override { return boxes[boxId].text.size(); }
    void BoxClear(int boxId) override { boxes[boxId] = Box{}; }
    void BoxCaretToEnd(int boxId) override { boxes[boxId].caret = boxes[boxId].text.size(); }
    void BoxAppend(int boxId, const std::string& text) override {
        Box& box = boxes[boxId];
        box.text.insert(box.caret, text);
        box.caret += text.size();
        if (boxId == kSentHexBox &&
            (log == nullptr || log->empty() || log->back() != "SentTrace")) {
            Log("SentTrace");
        }
        if (boxId == kRecvAsciiBox) {
            // Each entry is its line, then "\r\n" on its own.
            if (asciiLineNext) {
                lastReceivedAscii = text;
                receivedEntries.push_back(text);
            }
            asciiLineNext = !asciiLineNext;
        }
        if (boxId == kRecvHexBox && text.rfind("SOF:", 0) == 0) {
            lastHeaderLine = text;
        }
        if (boxId == kRecvHexBox && text.rfind("BODY:", 0) == 0) {
            lastBodyLine = text;
        }
    }
    // The received frame traced last, SOF through CHECKSUM, read back from its
    // field lines (which show all of it, whatever the HEX line left out).
    std::string LastTracedFrame() const {
        std::string hex;
        for (const std::string* line : {&lastHeaderLine, &lastBodyLine}) {
            const std::size_t eof = line->find(", EOF:");
            const std::string fields = line == &lastBodyLine ? line->substr(0, eof) : *line;
            for (std::size_t colon = fields.find(':'); colon != std::string::npos;
                 colon = fields.find(':', colon + 1)) {
                const std::size_t end = fields.find(',', colon);
                hex += fields.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
            }
        }
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }
    void SetLabelText(int labelId, const std::string& text) override { labels[labelId] = text; }
    void AppendRtuItem(const std::string& gatewayId) override {
        rtuItems.push_back(gatewayId);
        Log("AppendRtuItem");
    }
    void RefreshControls(int commandIndex, int rtuIndex, int displayTime) override {
        refreshes.push_back({commandIndex, rtuIndex, displayTime});
        Log("RefreshControls");
    }
    void Log(const char* what) {
        if (log != nullptr) {
            log->push_back(what);
        }
    }

    const std::string& Text(int boxId) { return boxes[boxId].text; }

    std::map<int, Box> boxes;
    std::map<int, std::string> labels;
    std::vector<std::string> rtuItems;
    std::vector<std::string>* log = nullptr;  // shared call order, when set
    std::vector<std::array<int, 3>> refreshes;
    std::string lastReceivedAscii;             // ASCII line of the entry traced last
    std::vector<std::string> receivedEntries;  // ASCII lines traced, for the caller to take
    bool asciiLineNext = true;
    std::string lastHeaderLine;  // field lines of the frame traced last
    std::string lastBodyLine;
};

class FakeGatewayLink : public IGatewayLink {
  public:
    struct Sent {
        int connectionId;
        std::string bytes;
    };

    std::string GatewayId(int connectionId) override { return ids[connectionId]; }
    void SetGatewayId(int connectionId, const std::string& gatewayId) override {
        ids[connectionId] = gatewayId;
        Log("SetGatewayId");
    }
    std::uint8_t LinkState() override { return linkState; }
    void Send(int connectionId, const std::uint8_t* bytes, std::size_t length) override {
        sent.push_back({connectionId, std::string(reinterpret_cast<const char*>(bytes), length)});
        Log("Send");
    }
    // First a label that already shows the ID (an empty label "shows" an empty
    // ID), then the first empty one.
    bool ShowGatewayLabel(const std::string& gatewayId) override {
        Log("ShowGatewayLabel");
        for (const std::string& label : labels) {
            if (label == gatewayId) {
                return true;
            }
        }
        for (std::string& label : labels) {
            if (label.empty()) {
                label = gatewayId;
                return true;
            }
        }
        return false;
    }
    // What the server's close handling does to the record and the labels.
    void Close(int connectionId) {
        for (std::string& label : labels) {
            if (!ids[connectionId].empty() && label == ids[connectionId]) {
                label.clear();
                break;
            }
        }
        ids[connectionId].clear();
    }

    void Log(const char* what) {
        if (log != nullptr) {
            log->push_back(what);
        }
    }

    void CountFrame(int connectionId, const FrameTally& tally) override {
        counted.push_back({connectionId, tally});
    }

    struct Counted {
        int connectionId;
        FrameTally tally;
    };
    std::vector<Counted> counted;
    std::map<int, std::string> ids;
    std::uint8_t linkState = 1;
    void CountOversizedFrame(int, std::size_t length) override { oversized.push_back(length); }

    std::vector<Sent> sent;
    std::vector<std::size_t> oversized;  // the lengths of frames too long, as told
    std::array<std::string, 6> labels;
    std::vector<std::string>* log = nullptr;
};

class FakeRecordSink : public IRecordSink {
  public:
    struct Call {
        std::string gatewayId;
        std::vector<std::string> lines;
        int bySensor;
        int recordPos;
        int valuePos;
        int count;
        bool operator==(const Call&) const = default;
    };

    void BeginFrame() override {
        ++begins;
        if (inFrame) {
            nestingErrors++;
        }
        inFrame = true;
    }
    bool EndFrame() override {
        ++ends;
        if (!inFrame) {
            nestingErrors++;
        }
        inFrame = false;
        return true;
    }
    void BeginBatch() override { ++batchDepth; }
    void EndBatch(std::vector<bool>& failed) override {
        failed = --batchDepth == 0 ? batchFailed : std::vector<bool>{};
    }
    bool AppendRecords(const std::string& gatewayId, const std::vector<std::string>& lines,
                       int bySensor, int recordPos, int valuePos, int count) override {
        if (!inFrame) {
            nestingErrors++;
        }
        calls.push_back({gatewayId, lines, bySensor, recordPos, valuePos, count});
        return static_cast<int>(calls.size()) != failOnCall;
    }

    // All lines recorded, in order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> all;
        for (const Call& call : calls) {
            all.insert(all.end(), call.lines.begin(), call.lines.end());
        }
        return all;
    }

    std::vector<Call> calls;
    int begins = 0;
    int ends = 0;
    int nestingErrors = 0;
    bool inFrame = false;
    int failOnCall = 0;  // 1-based call that returns false; 0: none
    int batchDepth = 0;
    std::vector<bool> batchFailed;  // what the outermost EndBatch tells
};

class FakeRecordingOptions : public IRecordingOptions {
  public:
    int SaveBySensors() override { return bySensors; }
    int SaveAsUnixFormat() override { return unixFormat; }
    int bySensors = 0;
    int unixFormat = 1;
};

// A body of the largest size one receive can carry (235 bytes): a time stamp,
// field 2 and eight records.
inline std::string EightRecordBody() {
    const std::string head = "1700000000\t7\t";
    std::string records[8];
    std::size_t size = head.size();
    for (int k = 0; k < 8; ++k) {
        records[k] = std::string("#1") + static_cast<char>('A' + k) + "#1.25,2.50,3.75,5.00";
        size += records[k].size() + 1;
    }
    for (int k = 0; size < 235; k = (k + 1) % 8) {
        const std::string more = 235 - size >= 4 ? ",6.5" : "0";
        records[k] += more;
        size += more.size();
    }
    std::string body = head;
    for (const std::string& record : records) {
        body += record + "\t";
    }
    return body;
}

}  // namespace stowline::testing
