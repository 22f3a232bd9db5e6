#include "protocol/txrx_monitor.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "platform/clock.h"
#include "recording/bnt_time.h"
#include "recording/csv_field.h"

namespace stowline {
namespace {

constexpr std::size_t kBoxLimit = 25000;
constexpr char kLineEnd[] = "\r\n";
constexpr std::uint8_t kTimeSyncCommand = 0x2C;
constexpr std::size_t kRecordSlots = 8;
constexpr int kValuesPerRecord = 24;
// Time stamps below this are seconds, from here on milliseconds.
constexpr std::int64_t kFirstMillisStamp = 9627300000LL;
constexpr int kAnyBody = std::numeric_limits<int>::max();

// A frame ends at its first zero byte.
std::string_view FrameText(std::string_view raw) {
    const std::size_t zero = raw.find('\0');
    return zero == std::string_view::npos ? raw : raw.substr(0, zero);
}

// A field cut at the end of the text, empty when it starts past it.
std::string_view Slice(std::string_view text, std::size_t pos, std::size_t len) {
    if (pos >= text.size()) {
        return {};
    }
    return text.substr(pos, len);
}

std::string HexText(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        hex[2 * i] = kDigits[byte >> 4];
        hex[2 * i + 1] = kDigits[byte & 0x0F];
    }
    return hex;
}

// n of an inbound frame: LEN read as a number; never beyond four digits.
int InboundBodyLength(std::string_view text) {
    return static_cast<int>(ParseDecimal(Slice(text, 15, 4)));
}

std::uint8_t ChecksumOf(std::string_view text, std::size_t from, std::size_t count) {
    return FrameChecksum(reinterpret_cast<const std::uint8_t*>(text.data()) + from, count);
}

// The test of a received frame: at least 20 + n characters and the right checksum.
bool ChecksumRight(std::string_view text, int n) {
    if (n < 0 || text.size() < kInboundHeaderSize + 1 + static_cast<std::size_t>(n)) {
        return false;
    }
    const std::size_t at = kInboundHeaderSize + static_cast<std::size_t>(n);
    return static_cast<std::uint8_t>(text[at]) == ChecksumOf(text, 1, at - 1);
}

// Does a checksum-valid frame begin at the start of these bytes?
bool ValidFrameAt(std::string_view raw, int maxBody) {
    const std::string_view text = FrameText(raw);
    const int n = InboundBodyLength(text);
    return n <= maxBody && ChecksumRight(text, n);
}

// Could these bytes be the beginning of a frame that the next receive completes?
bool CutFrame(std::string_view raw) {
    if (raw.empty() || raw.find('\0') != std::string_view::npos) {
        return false;
    }
    const int n = InboundBodyLength(raw);
    return n >= 0 && n <= kMaxInboundBody &&
           raw.size() < kInboundHeaderSize + 1 + static_cast<std::size_t>(n);
}

}  // namespace

CTxRxMonitorDlg::CTxRxMonitorDlg(IMonitorView& view, IGatewayLink& link, IRecordSink& sink,
                                 IRecordingOptions& options)
    : view_(view), link_(link), sink_(sink), options_(options) {}

void CTxRxMonitorDlg::OnInitDialog() {
    commandIndex = 4;
    rtuIndex = 0;
    ResetOutboundFrame();
    displayTime = 0;
    view_.RefreshControls(commandIndex, rtuIndex, displayTime);
}

void CTxRxMonitorDlg::ProcessReceivedFrame(int connectionId, const std::uint8_t* bytes, int count) {
    if (bytes == nullptr || count < 0) {
        count = 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(count));

    // A frame cut by the previous receive: if this receive completes it, the
    // joined frame is handled in place of this receive's own first frame.
    if (auto it = kept_.find(connectionId); it != kept_.end()) {
        KeptBytes kept = std::move(it->second);
        kept_.erase(it);
        if (RecoveredFrameAt(connectionId, input)) {
            // This receive starts with a frame of its own: what was kept was no
            // frame's beginning, and a join could only be a chance match.
            ProcessFrames(connectionId, input);
            return;
        }
        for (std::size_t i = 0; i < kept.startCount; ++i) {
            std::string joined = kept.bytes.substr(kept.starts[i]);
            joined.append(input);
            if (RecoveredFrameAt(connectionId, joined)) {
                ProcessFrames(connectionId, joined);
                return;
            }
        }
        // The previous receive ended between a checksum and its EOF byte: the
        // frames of this one start behind that byte. Without this the stream
        // stays out of step and every following frame is lost.
        if (kept.eofMayFollow && input.size() > 1) {
            const std::string_view afterEof = input.substr(1);
            if (RecoveredFrameAt(connectionId, afterEof)) {
                ProcessFrames(connectionId, afterEof);
                return;
            }
            if (CutFrame(afterEof)) {
                const bool alsoAtStart = CutFrame(input);
                ProcessFrames(connectionId, alsoAtStart ? input : afterEof);
                if (alsoAtStart) {
                    // A gateway without EOF bytes: the cut frame may begin at either.
                    KeptBytes& both = kept_[connectionId];
                    both.bytes.assign(input);
                    both.starts[0] = 1;
                    both.starts[1] = 0;
                    both.startCount = 2;
                }
                return;
            }
        }
        // The stream is out of step: this receive starts inside a frame. It is
        // traced and handled as designed, but what a chance checksum match at
        // its start would yield is not recorded.
        ProcessFrames(connectionId, input, true);
        return;
    }
    ProcessFrames(connectionId, input);
}

bool CTxRxMonitorDlg::RecoveredFrameAt(int connectionId, std::string_view raw) const {
    // A frame found anywhere but at the start of a receive passes more than its
    // 7-bit checksum, which junk or a misread stream matches one time in 128:
    // LEN is four digits, and the SOF byte is this connection's own.
    if (raw.size() < kInboundHeaderSize || !ValidFrameAt(raw, kMaxInboundBody)) {
        return false;
    }
    for (std::size_t i = 15; i < kInboundHeaderSize; ++i) {
        if (raw[i] < '0' || raw[i] > '9') {
            return false;
        }
    }
    const auto learnt = sof_.find(connectionId);
    return learnt == sof_.end() || static_cast<std::uint8_t>(raw[0]) == learnt->second;
}

void CTxRxMonitorDlg::ConnectionClosed(int connectionId) {
    kept_.erase(connectionId);
    sof_.erase(connectionId);
}

std::size_t CTxRxMonitorDlg::FindFrameBySof(int connectionId, std::string_view bytes, int n,
                                            bool cutFrame) const {
    // Once a stream is out of step (a frame cut into three pieces, bytes lost
    // or inserted), LEN is read from the wrong place and every later frame
    // would be missed. Frames are then looked for where this connection's SOF
    // byte, learnt from its last valid frame, appears; a frame found there must
    // still pass its checksum before anything is recorded.
    const auto learnt = sof_.find(connectionId);
    if (learnt == sof_.end()) {
        return std::string_view::npos;
    }
    // Behind a valid first frame, search only past its checksum.
    std::size_t from = 1;
    const std::string_view text = FrameText(bytes);
    if (n >= 0 && ChecksumRight(text, n)) {
        from = kInboundHeaderSize + 1 + static_cast<std::size_t>(n);
    }
    for (std::size_t at = bytes.find(static_cast<char>(learnt->second), from);
         at != std::string_view::npos; at = bytes.find(static_cast<char>(learnt->second), at + 1)) {
        const std::string_view candidate = bytes.substr(at);
        if (cutFrame ? CutFrame(candidate) : RecoveredFrameAt(connectionId, candidate)) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::size_t CTxRxMonitorDlg::KeptByteCount(int connectionId) const {
    const auto it = kept_.find(connectionId);
    return it == kept_.end() ? 0 : it->second.bytes.size();
}

void CTxRxMonitorDlg::ProcessFrames(int connectionId, std::string_view bytes,
                                    bool firstMustLookRight) {
    // TCP keeps no write boundaries: after a complete frame, a further frame may
    // follow right behind its EOF byte, or behind its checksum when the gateway
    // sends no EOF. Bytes that start no valid frame stay with the frame before.
    for (;;) {
        const int n = InboundBodyLength(FrameText(bytes));
        std::size_t next = std::string_view::npos;
        if (n >= 0 && bytes.size() > kInboundHeaderSize + 1 + static_cast<std::size_t>(n)) {
            const std::size_t afterEof = kInboundHeaderSize + 2 + static_cast<std::size_t>(n);
            for (const std::size_t candidate : {afterEof, afterEof - 1}) {
                if (candidate < bytes.size() &&
                    RecoveredFrameAt(connectionId, bytes.substr(candidate))) {
                    next = candidate;
                    break;
                }
            }
        }
        if (next == std::string_view::npos) {
            next = FindFrameBySof(connectionId, bytes, n, false);
        }
        if (next == std::string_view::npos) {
            HandleFrame(connectionId, bytes, firstMustLookRight);
            KeepTail(connectionId, bytes, n);
            return;
        }
        HandleFrame(connectionId, bytes.substr(0, next), firstMustLookRight);
        firstMustLookRight = false;
        bytes.remove_prefix(next);
    }
}

void CTxRxMonitorDlg::KeepTail(int connectionId, std::string_view rest, int n) {
    // Once the connection's SOF byte is known, a cut frame must begin with it.
    const auto learnt = sof_.find(connectionId);
    const auto startsFrame = [&](std::string_view bytes) {
        return CutFrame(bytes) &&
               (learnt == sof_.end() || static_cast<std::uint8_t>(bytes[0]) == learnt->second);
    };
    KeptBytes kept;
    if (startsFrame(rest)) {
        // The receive ended inside its (last) frame.
        kept.bytes.assign(rest);
        kept.startCount = 1;
    } else if (n >= 0 && rest.size() > kInboundHeaderSize + 2 + static_cast<std::size_t>(n)) {
        // A complete frame followed by the start of the next: it begins after
        // the EOF byte, or at it for a gateway that sends none.
        const std::string_view tail =
            rest.substr(kInboundHeaderSize + 1 + static_cast<std::size_t>(n));
        const bool afterEof = startsFrame(tail.substr(1));
        const bool atEof = startsFrame(tail);
        if (afterEof && atEof) {
            kept.bytes.assign(tail);
            kept.starts[0] = 1;
            kept.starts[1] = 0;
            kept.startCount = 2;
        } else if (afterEof || atEof) {
            kept.bytes.assign(afterEof ? tail.substr(1) : tail);
            kept.startCount = 1;
        }
    }
    if (kept.startCount == 0) {
        // A cut frame behind bytes that make none, or a lone SOF left over by a
        // gateway that sends no EOF: found by the connection's own SOF byte.
        const std::size_t at = FindFrameBySof(connectionId, rest, n, true);
        if (at != std::string_view::npos) {
            kept.bytes.assign(rest.substr(at));
            kept.startCount = 1;
        }
    }
    if (n >= 0 && rest.size() == kInboundHeaderSize + 1 + static_cast<std::size_t>(n)) {
        kept.eofMayFollow = true;
    }
    if (kept.startCount > 0 || kept.eofMayFollow) {
        kept_[connectionId] = std::move(kept);
    }
}

std::string CTxRxMonitorDlg::TimePrefix() const {
    if (displayTime == 0) {
        return {};
    }
    return CBntTime().GetNowText() + ":";
}

void CTxRxMonitorDlg::PrepareBox(int boxId) {
    const std::size_t length = view_.BoxLength(boxId);
    if (length > kBoxLimit) {
        view_.BoxClear(boxId);
    } else if (length > 0) {
        view_.BoxCaretToEnd(boxId);
    }
}

void CTxRxMonitorDlg::AppendHeaderLine(int boxId, std::string_view hex, bool inbound) {
    // Slices of the hex text, two digits a byte; only inbound frames carry an
    // S-COUNTER, so LEN starts three bytes later in them.
    std::string line = "SOF:";
    line.append(Slice(hex, 0, 2)).append(", ID:").append(Slice(hex, 2, 16));
    line.append(", CMD:").append(Slice(hex, 18, 2));
    line.append(", M-COUNTER:").append(Slice(hex, 20, 4));
    if (inbound) {
        line.append(", S-COUNTER:").append(Slice(hex, 24, 6));
    }
    line.append(", LEN:").append(Slice(hex, inbound ? 30 : 24, 8));
    view_.BoxAppend(boxId, line);
    view_.BoxAppend(boxId, kLineEnd);
    view_.BoxCaretToEnd(boxId);
}

void CTxRxMonitorDlg::AppendBodyLine(int boxId, std::string_view hex, std::size_t headerSize,
                                     std::size_t n) {
    std::string line = "BODY:";
    line.append(Slice(hex, 2 * headerSize, 2 * n));
    line.append(", CHECKSUM:").append(Slice(hex, 2 * (headerSize + n), 2));
    line.append(", EOF:").append(Slice(hex, 2 * (headerSize + n + 1), 2));
    view_.BoxAppend(boxId, line);
    view_.BoxAppend(boxId, kLineEnd);
    view_.BoxAppend(boxId, kLineEnd);  // an empty line after each frame
}

void CTxRxMonitorDlg::HandleFrame(int connectionId, std::string_view bytes, bool mustLookRight) {
    const std::string prefix = TimePrefix();
    PrepareBox(kRecvHexBox);
    const std::string_view text = FrameText(bytes);

    PrepareBox(kRecvAsciiBox);
    view_.BoxAppend(kRecvAsciiBox, prefix + std::string(text));
    view_.BoxAppend(kRecvAsciiBox, kLineEnd);

    const std::string hex = HexText(text);
    const std::string_view h = hex;
    view_.BoxAppend(kRecvHexBox, prefix + hex);
    view_.BoxAppend(kRecvHexBox, kLineEnd);
    view_.BoxCaretToEnd(kRecvHexBox);

    AppendHeaderLine(kRecvHexBox, h, true);

    const int n = InboundBodyLength(text);
    if (n < 0) {
        if (!bytes.empty()) {
            link_.CountFrame(connectionId, FrameTally{});
        }
        return;
    }
    const std::size_t bodyLen = static_cast<std::size_t>(n);
    AppendBodyLine(kRecvHexBox, h, kInboundHeaderSize, bodyLen);

    RecogniseCommand(text.size() > 9 ? static_cast<std::uint8_t>(text[9]) : -1);

    const std::string gatewayId(Slice(text, 1, 8));
    // Registration comes before the checksum test: a bad first frame registers too.
    if (link_.GatewayId(connectionId).empty()) {
        RegisterGateway(connectionId, gatewayId);
    }

    if (!ChecksumRight(text, n) || (mustLookRight && !RecoveredFrameAt(connectionId, bytes))) {
        if (!bytes.empty()) {
            link_.CountFrame(connectionId, FrameTally{});
        }
        return;
    }
    sof_[connectionId] = static_cast<std::uint8_t>(text[0]);
    frame_ = FrameTally{true, 0, false};
    sink_.BeginFrame();
    DecodeDataBody(gatewayId, std::string(text.substr(kInboundHeaderSize, bodyLen)));
    if (!sink_.EndFrame()) {
        frame_.fileError = true;
    }
    if (frame_.fileError) {
        frame_.readings = 0;  // which of them reached a file is not known here
    }
    link_.CountFrame(connectionId, frame_);
}

void CTxRxMonitorDlg::RecogniseCommand(int code) {
    if (code < 0 || code > 0xFF) {
        return;
    }
    if (const char* name = CommandName(static_cast<std::uint8_t>(code))) {
        view_.SetLabelText(kReceivedCommandLabel, name);
    }
}

void CTxRxMonitorDlg::RegisterGateway(int connectionId, const std::string& gatewayId) {
    link_.SetGatewayId(connectionId, gatewayId);
    view_.AppendRtuItem(gatewayId);
    view_.RefreshControls(commandIndex, rtuIndex, displayTime);
    if (!link_.ShowGatewayLabel(gatewayId)) {
        // no label free: this connection gets no time-sync frame
        link_.CountTimeSync(connectionId, TimeSync::kNoFreeLabel);
        return;
    }
    const OutboundFrameBuffer& frame = BuildTimeSyncFrame(connectionId);
    if (link_.LinkState() == 1) {
        link_.Send(connectionId, frame.data, frame.length);
        ShowSentFrame(frame);
    }
    link_.CountTimeSync(connectionId,
                        link_.LinkState() == 1 ? TimeSync::kSent : TimeSync::kLinkDown);
}

const OutboundFrameBuffer& CTxRxMonitorDlg::BuildTimeSyncFrame(int connectionId) {
    const std::int64_t now = platform::NowSeconds();
    const std::uint64_t magnitude =
        now < 0 ? 0 - static_cast<std::uint64_t>(now) : static_cast<std::uint64_t>(now);
    std::string body = std::to_string(magnitude);
    body.push_back('\t');

    std::uint8_t id[8] = {};
    const std::string stored = link_.GatewayId(connectionId);
    for (std::size_t i = 0; i < 8 && i < stored.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(stored[i]);
    }
    return WriteFrame(id, kTimeSyncCommand, reinterpret_cast<const std::uint8_t*>(body.data()),
                      static_cast<std::uint16_t>(body.size()));
}

void CTxRxMonitorDlg::ShowSentFrame(const OutboundFrameBuffer& frame) {
    const std::string prefix = TimePrefix();
    const std::size_t length = std::min<std::size_t>(frame.length, OutboundFrameBuffer::kCapacity);
    const std::string_view text =
        FrameText(std::string_view(reinterpret_cast<const char*>(frame.data), length));
    const std::string hex = HexText(text);
    const std::string_view h = hex;

    PrepareBox(kSentHexBox);
    view_.BoxAppend(kSentHexBox, prefix + hex);
    view_.BoxAppend(kSentHexBox, kLineEnd);
    view_.BoxCaretToEnd(kSentHexBox);

    AppendHeaderLine(kSentHexBox, h, false);

    const std::int64_t n = ParseDecimal(Slice(text, 12, 4));
    AppendBodyLine(kSentHexBox, h, kOutboundHeaderSize, n < 0 ? 0 : static_cast<std::size_t>(n));

    PrepareBox(kSentAsciiBox);
    view_.BoxAppend(kSentAsciiBox, prefix + std::string(text));
    view_.BoxAppend(kSentAsciiBox, kLineEnd);
}

void CTxRxMonitorDlg::DecodeDataBody(const std::string& gatewayId, const std::string& body) {
    const int bySensors = options_.SaveBySensors();
    if (bySensors != 0 && bySensors != 1) {
        return;  // neither recording mode: nothing is recorded
    }

    // Only fields ended by a TAB count; bytes after the last TAB are no field.
    std::vector<std::string_view> fields;
    std::string_view rest = body;
    for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos;) {
        fields.push_back(rest.substr(0, tab));
        rest.remove_prefix(tab + 1);
        if (fields.size() == 2 + kRecordSlots) {
            break;
        }
    }

    const std::int64_t stamp = fields.empty() ? 0 : ParseDecimal(fields[0]);
    // Wraps like the 64-bit multiplication it stands for, without overflow.
    const std::int64_t ms =
        stamp < kFirstMillisStamp
            ? static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp) * 1000u)
            : stamp;
    std::string timeText;
    if (options_.SaveAsUnixFormat() != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%" PRId64, ms);
        timeText = buf;
    } else {
        timeText = CBntTime().FormatMillis(ms);
    }

    // Every line is key + "," + time text + "," + value + LF; the key's start is
    // the same for all values of a record.
    const std::string afterNumber = "," + timeText + ",";
    std::vector<std::string> lines;
    std::vector<std::string> one(1);
    for (std::size_t slot = 0; slot < kRecordSlots; ++slot) {
        const std::string_view record =
            slot + 2 < fields.size() ? fields[slot + 2] : std::string_view{};
        if (record.size() > 1 && record[1] == '0') {
            continue;  // presence flag: no readings in this record
        }
        std::string keyStart = gatewayId;
        keyStart.push_back('_');
        keyStart.append(Slice(record, 2, 1)).push_back('_');
        // A comma, quote or line break in the ID or the sensor code: the key
        // goes in quotes (the value number never needs them).
        const bool quoteKey = NeedsCsvQuotes(keyStart);
        std::string_view values = Slice(record, 4, std::string_view::npos);
        lines.clear();
        for (int number = 1; number <= kValuesPerRecord && !values.empty(); ++number) {
            const std::size_t comma = values.find(',');
            const std::string_view value = values.substr(0, comma);
            values =
                comma == std::string_view::npos ? std::string_view{} : values.substr(comma + 1);

            // The value number, 1 to 24, without leading zeros.
            const char digits[2] = {
                static_cast<char>(number < 10 ? '0' + number : '0' + number / 10),
                static_cast<char>('0' + number % 10)};
            const std::size_t digitCount = number < 10 ? 1 : 2;
            std::string line;
            line.reserve(keyStart.size() + 2 + afterNumber.size() + value.size() + 1);
            if (quoteKey) {
                AppendCsvField(line, keyStart + std::string(digits, digitCount));
            } else {
                line.append(keyStart).append(digits, digitCount);
            }
            line.append(afterNumber);
            AppendCsvField(line, value);
            line.push_back('\n');
            if (bySensors == 1) {
                one[0] = std::move(line);
                if (!sink_.AppendRecords(gatewayId, one, 1, static_cast<int>(slot), number - 1,
                                         1)) {
                    frame_.fileError = true;
                    return;
                }
                ++frame_.readings;
            } else {
                lines.push_back(std::move(line));
            }
        }
        if (bySensors == 0) {
            // Also for a slot without lines: the day's folder and file are made.
            if (!sink_.AppendRecords(gatewayId, lines, 0, static_cast<int>(slot), 0,
                                     static_cast<int>(lines.size()))) {
                frame_.fileError = true;
                return;
            }
            frame_.readings += static_cast<int>(lines.size());
        }
    }
}

}  // namespace stowline
