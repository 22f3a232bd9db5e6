#include "protocol/txrx_monitor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "platform/clock.h"
#include "platform/hex_text.h"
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

// n of an inbound frame: LEN read as a number; never beyond four digits.
int InboundBodyLength(std::string_view text) {
    return static_cast<int>(ParseDecimal(Slice(text, 15, 4)));
}

}  // namespace

CTxRxMonitorDlg::CTxRxMonitorDlg(IMonitorView& view, IGatewayLink& link, IRecordSink& sink,
                                 IRecordingOptions& options)
    : view_(&view), link_(link), sink_(sink), options_(options) {}

void CTxRxMonitorDlg::OnInitDialog() {
    commandIndex = 4;
    rtuIndex = 0;
    outbound_ = OutboundFrameBuffer{};
    displayTime = 0;
    view_->RefreshControls(commandIndex, rtuIndex, displayTime);
}

void CTxRxMonitorDlg::ProcessReceivedFrame(int connectionId, const std::uint8_t* bytes, int count) {
    if (bytes == nullptr || count <= 0) {
        // An empty receive is traced and handled as an empty frame.
        HandleFrame(connectionId, {}, false);
        return;
    }
    const std::string_view received(reinterpret_cast<const char*>(bytes),
                                    static_cast<std::size_t>(count));
    Connection& c = connections_[connectionId];
    if (!c.registered) {
        NoteFirstBytes(c, received);
    }
    c.framer.Append(received);
    CStreamFramer::Piece piece;
    while (c.framer.Next(piece)) {
        HandlePiece(connectionId, piece, true);
    }
}

void CTxRxMonitorDlg::NoteFirstBytes(Connection& c, std::string_view received) {
    if (c.firstBytes.empty() && c.firstAtMs == 0) {
        c.firstAtMs = std::max<std::int64_t>(1, platform::SteadyMillis());
    }
    // A first candidate whose header is not whole gives way to the frame that
    // a receive beginning with the start byte begins, as the framer does: its
    // bytes are never joined to that receive to make an ID.
    if (received.size() >= kInboundHeaderSize && received.front() == kStartByte &&
        c.firstBytes.size() < kInboundHeaderSize) {
        c.firstBytes.clear();
    }
    if (c.firstBytes.size() < CStreamFramer::kWindow) {
        c.firstBytes.append(received.substr(0, CStreamFramer::kWindow - c.firstBytes.size()));
    }
}

bool CTxRxMonitorDlg::FirstIdMayStillCome(const Connection& c) const {
    // The SOF and the eight ID bytes have not all come, none of them ends the
    // text, and the bound has not passed: a slow link's first frame.
    constexpr std::size_t kIdEnd = 9;
    return c.firstBytes.size() < kIdEnd && c.firstBytes.find('\0') == std::string::npos &&
           platform::SteadyMillis() - c.firstAtMs < kFirstIdWaitMs;
}

bool CTxRxMonitorDlg::WaitsForQuiet(int connectionId) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end()) {
        return false;
    }
    return (!it->second.registered && link_.GatewayId(connectionId).empty()) ||
           it->second.framer.Unsettled();
}

void CTxRxMonitorDlg::ConnectionQuiet(int connectionId) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end()) {
        return;
    }
    Connection& c = it->second;
    CStreamFramer::Piece piece;
    while (c.framer.Settle(piece)) {
        HandlePiece(connectionId, piece, true);
    }
    if (c.registered || !link_.GatewayId(connectionId).empty() || FirstIdMayStillCome(c)) {
        return;
    }
    // No valid frame came in time: the first bytes register as one receive of
    // them would have; they stay with the framer all the same.
    const std::string first = std::move(c.firstBytes);
    c.firstBytes.clear();
    c.registered = true;
    const std::string_view text = FrameText(first);
    if (InboundBodyLength(text) >= 0) {
        RegisterGateway(connectionId, std::string(Slice(text, 1, 8)));
    }
}

void CTxRxMonitorDlg::HandlePiece(int connectionId, const CStreamFramer::Piece& piece, bool open) {
    const CStreamFramer::Oversized tooLong = connections_[connectionId].framer.TakeOversized();
    for (std::size_t i = 0; i < tooLong.count; ++i) {
        link_.CountOversizedFrame(connectionId, tooLong.length);
    }
    switch (piece.kind) {
        case CStreamFramer::Kind::kFrame:
            HandleFrame(connectionId, piece.bytes, true, piece.shownBefore, open);
            break;
        case CStreamFramer::Kind::kBadFrame: {
            // At the start a bad frame registers nothing: a valid one may
            // follow, or the quiet time registers the first bytes. Once those
            // have registered an empty ID, any frame registers, as designed.
            const auto it = connections_.find(connectionId);
            const bool registered = it != connections_.end() && it->second.registered;
            HandleFrame(connectionId, piece.bytes, false, piece.shownBefore, open && registered);
            break;
        }
        case CStreamFramer::Kind::kNoFrame:
            HandleNoFrame(connectionId, piece.bytes);
            break;
    }
}

void CTxRxMonitorDlg::ConnectionClosed(int connectionId) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end()) {
        return;
    }
    // No more bytes come: frames that waited only for that are handled, the
    // start of a cut frame is traced and dropped. The connection is gone, so
    // there is no first-frame handling.
    CStreamFramer::Piece piece;
    while (it->second.framer.Finish(piece)) {
        HandlePiece(connectionId, piece, false);
    }
    connections_.erase(it);
}

std::size_t CTxRxMonitorDlg::KeptByteCount(int connectionId) const {
    const auto it = connections_.find(connectionId);
    return it == connections_.end() ? 0 : it->second.framer.KeptByteCount();
}

std::string CTxRxMonitorDlg::TimePrefix() const {
    if (displayTime == 0) {
        return {};
    }
    return CBntTime().GetNowText() + ":";
}

void CTxRxMonitorDlg::PrepareBox(int boxId) {
    const std::size_t length = view_->BoxLength(boxId);
    if (length > kBoxLimit) {
        view_->BoxClear(boxId);
    } else if (length > 0) {
        view_->BoxCaretToEnd(boxId);
    }
}

void CTxRxMonitorDlg::TraceReceived(std::string_view ascii, std::string_view hex) {
    const std::string prefix = TimePrefix();
    PrepareBox(kRecvHexBox);
    PrepareBox(kRecvAsciiBox);
    lineText_.assign(prefix).append(ascii);
    view_->BoxAppend(kRecvAsciiBox, lineText_);
    view_->BoxAppend(kRecvAsciiBox, kLineEnd);
    lineText_.assign(prefix).append(hex);
    view_->BoxAppend(kRecvHexBox, lineText_);
    view_->BoxAppend(kRecvHexBox, kLineEnd);
}

void CTxRxMonitorDlg::AppendHeaderLine(int boxId, std::string_view hex, bool inbound) {
    // Slices of the hex text, two digits a byte; only inbound frames carry an
    // S-COUNTER, so LEN starts three bytes later in them.
    std::string& line = lineText_;
    line.assign("SOF:");
    line.append(Slice(hex, 0, 2)).append(", ID:").append(Slice(hex, 2, 16));
    line.append(", CMD:").append(Slice(hex, 18, 2));
    line.append(", M-COUNTER:").append(Slice(hex, 20, 4));
    if (inbound) {
        line.append(", S-COUNTER:").append(Slice(hex, 24, 6));
    }
    line.append(", LEN:").append(Slice(hex, inbound ? 30 : 24, 8));
    view_->BoxAppend(boxId, line);
    view_->BoxAppend(boxId, kLineEnd);
    view_->BoxCaretToEnd(boxId);
}

void CTxRxMonitorDlg::AppendBodyLine(int boxId, std::string_view hex, std::size_t headerSize,
                                     std::size_t n) {
    std::string& line = lineText_;
    line.assign("BODY:");
    line.append(Slice(hex, 2 * headerSize, 2 * n));
    line.append(", CHECKSUM:").append(Slice(hex, 2 * (headerSize + n), 2));
    line.append(", EOF:").append(Slice(hex, 2 * (headerSize + n + 1), 2));
    view_->BoxAppend(boxId, line);
    view_->BoxAppend(boxId, kLineEnd);
    view_->BoxAppend(boxId, kLineEnd);  // an empty line after each frame
}

void CTxRxMonitorDlg::HandleFrame(int connectionId, std::string_view bytes, bool valid,
                                  std::size_t shownBefore, bool firstFrameHandling) {
    const std::string_view text = FrameText(bytes);
    shownBefore = std::min(shownBefore, text.size());
    SetTraceSource(connectionId, text);
    const bool traced = view_->ShowsTrace(traceSource_);
    // The frame's hex text: the trace lines show what was not shown before,
    // the field lines slice the whole of it.
    hexText_.clear();
    if (traced) {
        platform::AppendHex(hexText_, text, platform::HexDigits::kUpper);
        const std::string_view h = hexText_;
        TraceReceived(text.substr(shownBefore), h.substr(2 * shownBefore));
        view_->BoxCaretToEnd(kRecvHexBox);
        AppendHeaderLine(kRecvHexBox, h, true);
    }

    const int n = InboundBodyLength(text);
    if (n < 0) {
        // Dropped here, as designed: the bytes of a receive that no frame takes.
        link_.CountUnframedBytes(connectionId, bytes.size());
        return;
    }
    const std::size_t bodyLen = static_cast<std::size_t>(n);
    if (traced) {
        AppendBodyLine(kRecvHexBox, hexText_, kInboundHeaderSize, bodyLen);
    }

    RecogniseCommand(text.size() > 9 ? static_cast<std::uint8_t>(text[9]) : -1);

    const std::string gatewayId(Slice(text, 1, 8));
    // Registration comes before the recording (an empty receive registers too).
    if (firstFrameHandling && link_.GatewayId(connectionId).empty()) {
        RegisterGateway(connectionId, gatewayId);
    }

    if (!valid) {
        if (!bytes.empty()) {
            link_.CountFrame(connectionId, FrameTally{});
        }
        return;
    }
    frame_ = FrameTally{true, 0, false};
    sink_.BeginFrame();
    DecodeDataBody(gatewayId, Slice(text, kInboundHeaderSize, bodyLen));
    if (!sink_.EndFrame()) {
        frame_.fileError = true;
    }
    if (frame_.fileError) {
        frame_.readings = 0;  // which of them reached a file is not known here
    }
    if (batchDepth_ > 0) {
        batchReports_.push_back(FrameReport{connectionId, frame_});
        return;
    }
    link_.CountFrame(connectionId, frame_);
}

void CTxRxMonitorDlg::BeginBatch() {
    ++batchDepth_;
    sink_.BeginBatch();
}

void CTxRxMonitorDlg::EndBatch() {
    if (batchDepth_ == 0) {
        return;
    }
    sink_.EndBatch(batchFailed_);
    if (--batchDepth_ > 0) {
        return;
    }
    // Each frame's count as it would have been at its end, now that its
    // lines are written (or not).
    std::vector<FrameReport> reports;
    reports.swap(batchReports_);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        FrameTally& t = reports[i].tally;
        if (i < batchFailed_.size() && batchFailed_[i]) {
            t.fileError = true;
            t.readings = 0;
        }
        link_.CountFrame(reports[i].connectionId, t);
    }
    reports.clear();
    if (batchReports_.empty()) {
        batchReports_.swap(reports);  // its room kept
    }
}

void CTxRxMonitorDlg::HandleNoFrame(int connectionId, std::string_view bytes) {
    SetTraceSource(connectionId, FrameText(bytes));
    if (view_->ShowsTrace(traceSource_)) {
        // A zero byte cannot stand in the ASCII box; the HEX line shows it as 00.
        std::string ascii;
        for (const char c : bytes) {
            if (c != '\0') {
                ascii.push_back(c);
            }
        }
        hexText_.clear();
        platform::AppendHex(hexText_, bytes, platform::HexDigits::kUpper);
        TraceReceived(ascii, hexText_);
        view_->BoxAppend(kRecvHexBox, kLineEnd);
    }
    link_.CountUnframedBytes(connectionId, bytes.size());
}

void CTxRxMonitorDlg::SetTraceSource(int connectionId, std::string_view text) {
    // The connection's gateway once registered; before, the ID its bytes name
    // when they hold a whole header.
    traceSource_ = link_.GatewayId(connectionId);
    if (traceSource_.empty() && text.size() >= kInboundHeaderSize) {
        traceSource_.assign(Slice(text, 1, 8));
    }
    view_->SetTraceSource(traceSource_);
}

void CTxRxMonitorDlg::RecogniseCommand(int code) {
    if (code < 0 || code > 0xFF) {
        return;
    }
    if (const char* name = CommandName(static_cast<std::uint8_t>(code))) {
        view_->SetLabelText(kReceivedCommandLabel, name);
    }
}

void CTxRxMonitorDlg::RegisterGateway(int connectionId, const std::string& gatewayId) {
    if (const auto it = connections_.find(connectionId); it != connections_.end()) {
        it->second.registered = true;
        it->second.firstBytes = std::string();
    }
    link_.SetGatewayId(connectionId, gatewayId);
    // The time-sync goes out before the lists are updated: the gateway waits
    // for it, and gateways reconnecting together wait for each other's turn.
    // No label free: this connection gets no time-sync frame.
    const bool labelled = link_.ShowGatewayLabel(gatewayId);
    const bool sent = labelled && link_.LinkState() == kLinkUp;
    OutboundFrameBuffer frame;  // a copy: a box opened by the lists may write frames
    if (labelled) {
        frame = BuildTimeSyncFrame(connectionId);  // built (and counted) even with the link down
    }
    if (sent) {
        link_.Send(connectionId, frame.data, frame.length);
    }
    view_->AppendRtuItem(gatewayId);
    view_->RefreshControls(commandIndex, rtuIndex, displayTime);
    if (sent) {
        ShowSentFrame(frame);
    }
    link_.CountTimeSync(connectionId, !labelled                      ? TimeSync::kNoFreeLabel
                                      : link_.LinkState() == kLinkUp ? TimeSync::kSent
                                                                     : TimeSync::kLinkDown);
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
    return WriteFrame(outbound_, id, kTimeSyncCommand,
                      reinterpret_cast<const std::uint8_t*>(body.data()),
                      static_cast<std::uint16_t>(body.size()));
}

void CTxRxMonitorDlg::ShowSentFrame(const OutboundFrameBuffer& frame) {
    const std::size_t length = std::min<std::size_t>(frame.length, OutboundFrameBuffer::kCapacity);
    const std::string_view text =
        FrameText(std::string_view(reinterpret_cast<const char*>(frame.data), length));
    traceSource_.assign(Slice(text, 1, 8));
    view_->SetTraceSource(traceSource_);
    if (!view_->ShowsTrace(traceSource_)) {
        return;
    }
    const std::string prefix = TimePrefix();
    hexText_.assign(prefix);
    platform::AppendHex(hexText_, text, platform::HexDigits::kUpper);
    const std::string_view h = std::string_view(hexText_).substr(prefix.size());

    PrepareBox(kSentHexBox);
    view_->BoxAppend(kSentHexBox, hexText_);
    view_->BoxAppend(kSentHexBox, kLineEnd);
    view_->BoxCaretToEnd(kSentHexBox);

    AppendHeaderLine(kSentHexBox, h, false);

    const std::int64_t n = ParseDecimal(Slice(text, 12, 4));
    AppendBodyLine(kSentHexBox, h, kOutboundHeaderSize, n < 0 ? 0 : static_cast<std::size_t>(n));

    PrepareBox(kSentAsciiBox);
    lineText_.assign(prefix).append(text);
    view_->BoxAppend(kSentAsciiBox, lineText_);
    view_->BoxAppend(kSentAsciiBox, kLineEnd);
}

namespace {

// Only fields ended by a TAB count; bytes after the last TAB are no field.
template <std::size_t N>
std::size_t SplitFields(std::string_view body, std::array<std::string_view, N>& fields) {
    std::size_t count = 0;
    for (std::size_t tab; count < N && (tab = body.find('\t')) != std::string_view::npos;) {
        fields[count++] = body.substr(0, tab);
        body.remove_prefix(tab + 1);
    }
    return count;
}

// The time stamp field in milliseconds: seconds below the threshold; far in
// the past the product stops at the 64-bit limit instead of wrapping into a
// time in the future.
std::int64_t StampMillis(std::string_view field) {
    const std::int64_t stamp = ParseDecimal(field);
    constexpr std::int64_t kLowestSeconds = std::numeric_limits<std::int64_t>::min() / 1000;
    return stamp >= kFirstMillisStamp ? stamp
           : stamp < kLowestSeconds   ? std::numeric_limits<std::int64_t>::min()
                                      : stamp * 1000;
}

}  // namespace

void CTxRxMonitorDlg::DecodeDataBody(const std::string& gatewayId, std::string_view body) {
    const int bySensors = options_.SaveBySensors();
    if (bySensors != 0 && bySensors != 1) {
        return;  // neither recording mode: nothing is recorded
    }
    std::array<std::string_view, 2 + kRecordSlots> fields;
    const std::size_t fieldCount = SplitFields(body, fields);
    PrepareTimeText(fieldCount == 0 ? 0 : StampMillis(fields[0]));
    RecycleLines();
    for (std::size_t slot = 0; slot < kRecordSlots; ++slot) {
        const std::string_view record =
            slot + 2 < fieldCount ? fields[slot + 2] : std::string_view{};
        if (!RecordSlot(gatewayId, slot, record, bySensors)) {
            frame_.fileError = true;
            return;
        }
    }
}

// Every line is key + "," + time text + "," + value + LF; the key's start is
// the same for all values of a record. The lines' strings come from a pool
// and go back to it, so a frame allocates nothing once the pool is warm.
void CTxRxMonitorDlg::PrepareTimeText(std::int64_t ms) {
    afterNumber_.clear();
    afterNumber_.push_back(',');
    if (options_.SaveAsUnixFormat() != 0) {
        char buf[24];
        afterNumber_.append(buf, std::to_chars(buf, buf + sizeof buf, ms).ptr);
    } else {
        afterNumber_.append(CBntTime().FormatMillis(ms));
    }
    afterNumber_.push_back(',');
}

void CTxRxMonitorDlg::RecycleLines() {
    for (std::string& l : lines_) {
        spareLines_.push_back(std::move(l));
    }
    lines_.clear();
}

bool CTxRxMonitorDlg::RecordSlot(const std::string& gatewayId, std::size_t slot,
                                 std::string_view record, int bySensors) {
    if (record.size() > 1 && record[1] == '0') {
        return true;  // presence flag: no readings in this record
    }
    keyStart_.assign(gatewayId).push_back('_');
    keyStart_.append(Slice(record, 2, 1)).push_back('_');
    // A comma, quote or line break in the ID or the sensor code: the key goes
    // in quotes (the value number never needs them).
    const bool quoteKey = NeedsCsvQuotes(keyStart_);
    std::string_view values = Slice(record, 4, std::string_view::npos);
    for (int number = 1; number <= kValuesPerRecord && !values.empty(); ++number) {
        const std::size_t comma = values.find(',');
        AddReadingLine(quoteKey, number, values.substr(0, comma));
        values = comma == std::string_view::npos ? std::string_view{} : values.substr(comma + 1);
        if (bySensors == 1) {
            if (!WriteLines(gatewayId, 1, slot, number - 1, 1)) {
                return false;
            }
            ++frame_.readings;
        }
    }
    if (bySensors == 0) {
        // Also for a slot without lines: the day's folder and file are made.
        const int count = static_cast<int>(lines_.size());
        if (!WriteLines(gatewayId, 0, slot, 0, count)) {
            return false;
        }
        frame_.readings += count;
    }
    return true;
}

void CTxRxMonitorDlg::AddReadingLine(bool quoteKey, int number, std::string_view value) {
    // The value number, 1 to 24, without leading zeros.
    const char digits[2] = {static_cast<char>(number < 10 ? '0' + number : '0' + number / 10),
                            static_cast<char>('0' + number % 10)};
    const std::size_t digitCount = number < 10 ? 1 : 2;
    std::string line;
    if (!spareLines_.empty()) {
        line = std::move(spareLines_.back());
        spareLines_.pop_back();
        line.clear();
    }
    line.reserve(keyStart_.size() + 2 + afterNumber_.size() + value.size() + 1);
    if (quoteKey) {
        AppendCsvField(line, keyStart_ + std::string(digits, digitCount));
    } else {
        line.append(keyStart_).append(digits, digitCount);
    }
    line.append(afterNumber_);
    AppendCsvField(line, value);
    line.push_back('\n');
    lines_.push_back(std::move(line));
}

bool CTxRxMonitorDlg::WriteLines(const std::string& gatewayId, int bySensors, std::size_t slot,
                                 int valuePos, int count) {
    const bool ok =
        sink_.AppendRecords(gatewayId, lines_, bySensors, static_cast<int>(slot), valuePos, count);
    RecycleLines();
    return ok;
}

}  // namespace stowline
