#pragma once
// The protocol engine (CTxRxMonitorDlg: no dialog, though named after the
// Debug page object it stood for): inbound frame processing, command
// recognition, gateway registration with the time-sync reply, data decoding
// and the traffic trace, writing to the page through IMonitorView.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/interfaces.h"
#include "protocol/stream_framer.h"
#include "recording/record_sink.h"

namespace stowline {

class CTxRxMonitorDlg : public IFrameProcessor {
  public:
    // How long a first frame's ID may take to come whole over a slow link
    // (GPRS, LTE: pauses of seconds inside a frame are ordinary).
    static constexpr std::int64_t kFirstIdWaitMs = 10000;
    // The start byte gateways write.
    static constexpr char kStartByte = '\x0B';
    CTxRxMonitorDlg(IMonitorView& view, IGatewayLink& link, IRecordSink& sink,
                    IRecordingOptions& options);

    // The page's initialisation: command index 4, RTU index 0, outbound buffer
    // ready with its counter at 0, display time off, controls refreshed.
    void OnInitDialog();
    // The controls written from now on (the page that shows them).
    void SetView(IMonitorView& view) { view_ = &view; }

    // IFrameProcessor
    void ProcessReceivedFrame(int connectionId, const std::uint8_t* bytes, int count) override;
    void ConnectionClosed(int connectionId) override;
    bool WaitsForQuiet(int connectionId) override;
    // Bad frames that waited only for a frame begun inside them are handed
    // out; a connection that has no gateway ID yet is registered as its first
    // bytes would have been in one receive.
    void ConnectionQuiet(int connectionId) override;
    void BeginBatch() override;
    void EndBatch() override;

    void RecogniseCommand(int code);  // -1: no code
    void RegisterGateway(int connectionId, const std::string& gatewayId);
    const OutboundFrameBuffer& BuildTimeSyncFrame(int connectionId);
    void DecodeDataBody(const std::string& gatewayId, std::string_view body);
    void ShowSentFrame(const OutboundFrameBuffer& frame);

    // The outbound frame buffer: the last frame built and its counter.
    const OutboundFrameBuffer& Outbound() const { return outbound_; }
    // Bytes kept for a connection whose stream ended inside a frame.
    std::size_t KeptByteCount(int connectionId) const;

    // Bound fields (the command selector, the RTU list, "Display Time").
    int commandIndex = 4;
    int rtuIndex = 0;
    int displayTime = 0;

  private:
    // A connection's framer and what its registration waits on: the first
    // valid frame, or else the quiet time after its first bytes.
    struct Connection {
        CStreamFramer framer;
        // The bytes of the stream's first candidate, a receive area's worth,
        // until registered, and when its first bytes came (SteadyMillis).
        std::string firstBytes;
        std::int64_t firstAtMs = 0;
        bool registered = false;
    };
    void NoteFirstBytes(Connection& c, std::string_view received);
    // While the first candidate's ID is not whole and can still come, its
    // registration (and time-sync reply) waits for it, up to kFirstIdWaitMs.
    bool FirstIdMayStillCome(const Connection& c) const;
    // What the connection's framer hands out: a whole frame (checksum right or
    // wrong) is handled as designed, bytes of no frame are traced on their own.
    // A valid frame registers a connection that has no gateway ID while it is open.
    void HandlePiece(int connectionId, const CStreamFramer::Piece& piece, bool open);
    // The designed handling of one frame: trace, label, registration, and the
    // recording of a valid one. The first shownBefore bytes were traced already.
    void HandleFrame(int connectionId, std::string_view bytes, bool valid,
                     std::size_t shownBefore = 0, bool firstFrameHandling = true);
    // Bytes of no frame: their own trace entry, without field lines, and counted.
    void HandleNoFrame(int connectionId, std::string_view bytes);
    // The steps of DecodeDataBody. ",<time text>," of every line of the frame.
    void PrepareTimeText(std::int64_t ms);
    // The reading lines of one record slot, recorded per sensor or per slot;
    // false when a write failed (the rest of the frame is dropped).
    bool RecordSlot(const std::string& gatewayId, std::size_t slot, std::string_view record,
                    int bySensors);
    // One line "<key><number><time text><value>\n" into lines_.
    void AddReadingLine(bool quoteKey, int number, std::string_view value);
    void RecycleLines();  // lines_ back to the pool
    // The sink's write of lines_, which then go back to the pool; false on failure.
    bool WriteLines(const std::string& gatewayId, int bySensors, std::size_t slot, int valuePos,
                    int count);
    std::string TimePrefix() const;
    void SetTraceSource(int connectionId, std::string_view text);
    // The two trace lines of received bytes, each behind the time prefix.
    void TraceReceived(std::string_view ascii, std::string_view hex);
    void PrepareBox(int boxId);
    // The two field lines of a traced frame, from its hex text.
    void AppendHeaderLine(int boxId, std::string_view hex, bool inbound);
    void AppendBodyLine(int boxId, std::string_view hex, std::size_t headerSize, std::size_t n);

    // A recorded frame's count, waiting for the end of its batch.
    struct FrameReport {
        int connectionId = 0;
        FrameTally tally;
    };
    OutboundFrameBuffer outbound_;
    FrameTally frame_;  // of the frame being decoded
    int batchDepth_ = 0;
    std::vector<FrameReport> batchReports_;  // in the order the frames ended
    std::vector<bool> batchFailed_;
    std::unordered_map<int, Connection> connections_;  // those that sent bytes
    IMonitorView* view_;
    IGatewayLink& link_;
    IRecordSink& sink_;
    IRecordingOptions& options_;
    // The reading lines of the record being decoded, and strings kept for the
    // next ones.
    std::vector<std::string> lines_;
    std::vector<std::string> spareLines_;
    // Texts rebuilt for every frame, kept so that their room is reused.
    std::string hexText_;
    std::string lineText_;
    std::string afterNumber_;
    std::string keyStart_;
    std::string traceSource_;
};

}  // namespace stowline
