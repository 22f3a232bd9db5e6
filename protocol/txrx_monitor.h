#pragma once
// The Debug page object and the protocol operations that run on it: inbound
// frame processing, command recognition, gateway registration with the
// time-sync reply, data decoding and the traffic trace.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/interfaces.h"
#include "recording/record_sink.h"

namespace stowline {

class CTxRxMonitorDlg : public IFrameProcessor {
  public:
    CTxRxMonitorDlg(IMonitorView& view, IGatewayLink& link, IRecordSink& sink,
                    IRecordingOptions& options);

    // The page's initialisation: command index 4, RTU index 0, outbound buffer
    // ready with its counter at 0, display time off, controls refreshed.
    void OnInitDialog();

    // IFrameProcessor
    void ProcessReceivedFrame(int connectionId, const std::uint8_t* bytes, int count) override;
    void ConnectionClosed(int connectionId) override;

    void RecogniseCommand(int code);  // -1: no code
    void RegisterGateway(int connectionId, const std::string& gatewayId);
    const OutboundFrameBuffer& BuildTimeSyncFrame(int connectionId);
    void DecodeDataBody(const std::string& gatewayId, const std::string& body);
    void ShowSentFrame(const OutboundFrameBuffer& frame);

    // Bytes kept for a connection whose last receive ended inside a frame.
    std::size_t KeptByteCount(int connectionId) const;

    // Bound fields (command selector 1038, RTU list 1039, "Display Time" 1070).
    int commandIndex = 4;
    int rtuIndex = 0;
    int displayTime = 0;

  private:
    // The start of a frame that a receive cut off, kept for its connection
    // until the next receive shows whether the two make one valid frame.
    struct KeptBytes {
        std::string bytes;  // at most one frame (256 bytes)
        // Offsets into bytes where the cut frame may begin, most likely first.
        std::size_t starts[2] = {0, 0};
        std::size_t startCount = 0;
        // The receive ended right after a complete frame's checksum: its EOF
        // byte may open the next receive.
        bool eofMayFollow = false;
    };

    // Cuts one receive (or kept bytes joined to one) into frames and handles each.
    // With firstMustLookRight, the first frame is recorded only if it also
    // passes the checks of a recovered frame (the bytes came out of step).
    void ProcessFrames(int connectionId, std::string_view bytes, bool firstMustLookRight = false);
    // The designed handling of one frame: trace, label, registration, recording.
    void HandleFrame(int connectionId, std::string_view bytes, bool mustLookRight = false);
    void KeepTail(int connectionId, std::string_view rest, int n);
    // A checksum-valid frame at the start of bytes that recovery may take.
    bool RecoveredFrameAt(int connectionId, std::string_view raw) const;
    // Where a valid frame (or, with cutFrame, a cut one) starts at this
    // connection's SOF byte; npos when none does or no SOF is known yet.
    std::size_t FindFrameBySof(int connectionId, std::string_view bytes, int n,
                               bool cutFrame) const;
    std::string TimePrefix() const;
    void PrepareBox(int boxId);
    // The two field lines of a traced frame, from its hex text.
    void AppendHeaderLine(int boxId, std::string_view hex, bool inbound);
    void AppendBodyLine(int boxId, std::string_view hex, std::size_t headerSize, std::size_t n);

    FrameTally frame_;  // of the frame being decoded
    std::unordered_map<int, KeptBytes> kept_;
    std::unordered_map<int, std::uint8_t> sof_;  // SOF byte of each connection's last valid frame
    IMonitorView& view_;
    IGatewayLink& link_;
    IRecordSink& sink_;
    IRecordingOptions& options_;
};

}  // namespace stowline
