#pragma once
// What the protocol operations of the Debug page reach through interfaces, so
// that they run and are tested without a window or sockets.
#include <cstddef>
#include <cstdint>
#include <string>

namespace stowline {

// The Debug page's controls that the protocol writes, by what they are for;
// each window maps them to controls of its own (ControlOf).
enum MonitorControl : int {
    kSentHexBox = 1,
    kSentAsciiBox,
    kDisplayTimeCheck,
    kRecvHexBox,
    kRecvAsciiBox,
    kReceivedCommandLabel,
    kRtuList,
};

// The Debug page's controls. Texts are frame characters, one byte per
// character (U+0001..U+00FF as Latin-1 bytes); "\r\n" ends a line.
class IMonitorView {
  public:
    virtual ~IMonitorView() = default;
    // Length of a trace box's text, each line break counted as two characters.
    virtual std::size_t BoxLength(int boxId) = 0;
    virtual void BoxClear(int boxId) = 0;       // select all and clear
    virtual void BoxCaretToEnd(int boxId) = 0;  // caret to the end, scrolled into view
    virtual void BoxAppend(int boxId, const std::string& text) = 0;       // replace selection
    virtual void SetLabelText(int labelId, const std::string& text) = 0;  // the command label
    virtual void AppendRtuItem(const std::string& gatewayId) = 0;         // the RTU list
    // Pushes the page's bound fields into their controls.
    virtual void RefreshControls(int commandIndex, int rtuIndex, int displayTime) = 0;
    // The gateway whose traffic the next trace entries are ("" when its bytes
    // name none), for a page that can follow one gateway.
    virtual void SetTraceSource(const std::string& /*gatewayId*/) {}
    // Whether a trace entry of that gateway would be seen now: its text is
    // built only then (a hidden page, or one following another gateway, shows
    // none of it).
    virtual bool ShowsTrace(const std::string& /*gatewayId*/) { return true; }
};

// What became of one handled frame, for the connection's counters.
struct FrameTally {
    bool valid = false;      // checksum right: its body was decoded
    int readings = 0;        // reading lines recorded
    bool fileError = false;  // its readings could not all be recorded
};

// Whether a connection got its time-sync reply at registration, or why not.
enum class TimeSync { kNotYet, kSent, kNoFreeLabel, kLinkDown };

// The link state (IGatewayLink::LinkState, also the network picture's
// value): up while at least one gateway connection is open.
enum LinkStateCode : std::uint8_t { kLinkDown = 0, kLinkUp = 1 };
// What last happened to the link: nothing yet, a connection made it go up, the
// last connection's close took it down.
enum LinkEventCode : std::uint8_t { kNoLinkEvent = 0, kLinkWentUp = 1, kLinkWentDown = 2 };

// The connection server as the protocol sees it.
class IGatewayLink {
  public:
    virtual ~IGatewayLink() = default;
    virtual std::string GatewayId(int connectionId) = 0;
    virtual void SetGatewayId(int connectionId, const std::string& gatewayId) = 0;
    virtual std::uint8_t LinkState() = 0;
    // One send call on the connection's socket; the result is not examined.
    virtual void Send(int connectionId, const std::uint8_t* bytes, std::size_t length) = 0;
    // Puts the ID into the first free "Connected Gateway" label; true when shown.
    virtual bool ShowGatewayLabel(const std::string& gatewayId) = 0;
    // Counters of the connection; nothing is kept unless the server does.
    virtual void CountFrame(int /*connectionId*/, const FrameTally& /*tally*/) {}
    virtual void CountTimeSync(int /*connectionId*/, TimeSync /*result*/) {}
    // Received bytes that made no frame.
    virtual void CountUnframedBytes(int /*connectionId*/, std::size_t /*count*/) {}
    // A frame whose header states more bytes than one receive area holds.
    virtual void CountOversizedFrame(int /*connectionId*/, std::size_t /*length*/) {}
};

// The two recording options, read from the Save-option page at each frame.
class IRecordingOptions {
  public:
    virtual ~IRecordingOptions() = default;
    virtual int SaveBySensors() = 0;
    virtual int SaveAsUnixFormat() = 0;
};

// What the connection server hands received blocks to.
class IFrameProcessor {
  public:
    virtual ~IFrameProcessor() = default;
    virtual void ProcessReceivedFrame(int connectionId, const std::uint8_t* bytes, int count) = 0;
    // The connection has closed: anything kept for it is dropped.
    virtual void ConnectionClosed(int connectionId) = 0;
    // True when something of the connection waits for ConnectionQuiet: its
    // registration, or a bad frame that a frame begun inside it might replace.
    virtual bool WaitsForQuiet(int connectionId) = 0;
    // No byte has come on the connection for the quiet time, or its first
    // bytes came that long ago: what waited for that is done now.
    virtual void ConnectionQuiet(int connectionId) = 0;
    // Bracket the receives of one turn: their frames' lines may be recorded
    // together at EndBatch, and each frame is counted once its lines are.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
};

}  // namespace stowline
