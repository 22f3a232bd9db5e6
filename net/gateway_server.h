#pragma once
// The gateway connection server: the listening socket, the table of 100
// connection records, the receive, accept and close handling, and the six
// "Connected Gateway" labels (through IServerWindow). Runs on one event loop;
// nothing here depends on Qt.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "net/access_rules.h"
#include "net/connection_stats.h"
#include "net/one_socket.h"
#include "net/server_window.h"
#include "platform/event_loop.h"
#include "protocol/frame_codec.h"
#include "protocol/interfaces.h"

namespace stowline {

// Port number named by a port text: the decimal number at its start (leading
// blanks and a sign allowed), low 16 bits; 0 when the text starts with none.
std::uint16_t PortFromText(const std::string& text);

// True when the text names a port plainly: blanks around, the decimal digits
// of 1 to 65535 in between. Others still give a port by PortFromText (an
// empty text lets the system choose one, as the design wants).
bool IsPortNumber(const std::string& text);

// The MaxConnections setting: blanks around a whole number from 1 to
// CGatewayServer::kMostConnections; empty gives the design's 99. Anything else
// also gives 99, and `problem` says why.
int MaxConnectionsFromText(const std::string& text, std::string& problem);

// TCP keepalive on every accepted connection, so that a gateway that lost
// power or its link is noticed and its close handling runs.
struct KeepAliveTimings {
    int idleSeconds = 60;
    int intervalSeconds = 10;
    int probes = 6;
};

class CGatewayServer : public IGatewayLink, public IMessageTarget {
  public:
    // The design's table: 99 connections, record 0 never used by one.
    // MaxConnections in Setup.ini sets another size, up to kMostConnections.
    static constexpr int kTableSize = 100;
    static constexpr int kMostConnections = 100000;
    static constexpr int kReceiveAreaSize = static_cast<int>(kReceiveLimit);
    static constexpr int kLabelCount = 6;
    // Room for every slot of the table: with a queue of 5, gateways that all
    // reconnect at once (after a restart or a network outage) were reset and
    // lost the frames they had sent. And for a few milliseconds of gateways
    // connecting while the window draws: a full queue drops a connect, which
    // the gateway's system tries again only a second later (Linux caps it at
    // net.core.somaxconn, 4096 by default).
    static constexpr int kListenBacklog = 4096;
    // Each connection's room for received bytes. A gateway that sends a burst
    // and closes with its time-sync reply unread resets the connection, and
    // its system drops what it had not sent yet: a wide window gets more of
    // the burst across before that. Taken only while bytes wait.
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
    // While all slots are in use, a request is looked at again every step for
    // up to kFullRetries steps (closes already on their way) before it is refused.
    static constexpr int kFullRetryStepMs = 5;
    static constexpr int kFullRetries = 20;
    // A closed connection read to its end for a newcomer: blocks read a turn.
    static constexpr int kClosingSliceReceives = 64;
    // Then one connection is closed to make room, the one silent the longest
    // (silent: no valid frame, counted from its accept when it has sent none),
    // among those silent for longer than StaleMinutes, and those that have
    // never sent a valid frame in kNeverValidGraceMs (port scanners, firmware
    // that leaves old connections open; a slow first frame fits in it). A
    // gateway that reports at least once per StaleMinutes is never closed.
    static constexpr std::int64_t kMinuteMs = 60000;
    static constexpr std::int64_t kNeverValidGraceMs = kMinuteMs;
    // The silence that counts while StaleMinutes is 0 (nothing marked on the page).
    static constexpr int kMakeRoomMinutesWhenStaleOff = 60;
    // A connection's first bytes are registered, and a bad frame shown, at
    // most this long after they came, whatever follows.
    static constexpr int kQuietMs = 300;
    // A newcomer's first block (and so its time-sync reply) goes ahead of the
    // blocks of busy connections: while those are read, the listener and the
    // connections that have sent nothing yet are looked at this often.
    static constexpr int kNewcomerLookUs = 200;
    // Requests waiting at such a look are taken together, up to this many:
    // gateways reconnect in groups (one schedule, a network fault), and the
    // last of a group would otherwise wait a look for each ahead of it.
    static constexpr int kAcceptsPerLook = 8;
    // A busy connection's notification reads this many blocks at most, one
    // batch for the recorder (see ReceiveOnce).
    static constexpr int kReceivesPerTurn = 8;
    // A gateway's connected and closed lines: this many a second are said one
    // by one (a restart reconnects a few gateways at once), more are summed.
    static constexpr int kConnectionLinesPerInterval = 3;

    CGatewayServer(platform::IEventLoop& loop, IServerWindow& window);
    ~CGatewayServer() override;  // closes the listener and every connection
    CGatewayServer(const CGatewayServer&) = delete;
    CGatewayServer& operator=(const CGatewayServer&) = delete;

    // The Debug page object; may be set after construction.
    void SetFrameProcessor(IFrameProcessor* processor) { processor_ = processor; }
    // The StaleMinutes setting, for making room in a full table (30 until set).
    void SetStaleMinutes(int minutes) { staleMinutes_ = minutes; }
    // How long a minute of the grace and of StaleMinutes lasts (kMinuteMs);
    // shortened only by tests, which would otherwise wait the minutes out.
    void SetMinuteMs(std::int64_t ms) { minuteMs_ = ms; }
    // Who may connect (everyone, without a limit per address, until set).
    void SetAccessRules(CAccessRules rules) { access_ = std::move(rules); }
    const CAccessRules& AccessRules() const { return access_; }

    // Start-up: the connection records' gateway IDs emptied.
    void EmptyGatewayIds();
    // Start-up: listening socket object created, counts reset.
    void ResetConnectionState();
    // The Save-option page's operation: mirrors the link state and, while the
    // link is down, (re)creates the listener on the Port box's port. A healthy
    // listener already on that port is kept.
    void StartListening();
    // Body of the 100 ms page timer: mirrors the link state and sets the
    // network picture on a change. The caller re-arms.
    void OnTimer10000();
    // Body of the 1000 ms page timer: re-listens while idle after a disconnect,
    // and while the listener has failed. The caller re-arms.
    void OnTimer10001();

    // WM_USER+1..+5 dispatch; returns the handler's result.
    long SendMessage(unsigned message, std::uintptr_t wParam, void* lParam) override;
    int OnSocketAccept(int id);
    int OnSocketConnect(int id);
    int OnSocketReceive(int id);
    int OnSocketClose(int id);

    std::uint8_t LinkState() override { return linkState_; }
    std::uint8_t LinkEvent() const { return linkEvent_; }
    int ActiveCount() const { return activeCount_; }
    // The connections the table holds (99 unless set).
    int SlotCount() const { return tableSize_ - 1; }
    // MaxConnections: the table's size from now on (1 to kMostConnections,
    // clamped); only while no connection is open.
    void SetMaxConnections(int count);
    // The next never-used connection id; stays 100 once all 99 have been handed out.
    int NextId() const { return nextId_; }
    std::uint8_t MirroredLinkState() const { return mirroredLinkState_; }
    // The port actually bound, 0 when not listening.
    int ListeningPort() const;
    // The last try to listen: the system's error code (0 when it worked) and
    // the port it was made on.
    int ListenError() const { return listenError_; }
    int ListenTriedPort() const { return listenTriedPort_; }
    const std::string& PortText() const { return portText_; }
    bool ReceiveBusy() const { return receiveBusy_; }
    bool SlotInUse(int id) const;
    // Closes the listener and every connection without running close handling
    // (the program's end).
    void CloseAll();

    // IGatewayLink
    std::string GatewayId(int connectionId) override;
    void SetGatewayId(int connectionId, const std::string& gatewayId) override;
    void Send(int connectionId, const std::uint8_t* bytes, std::size_t length) override;
    bool ShowGatewayLabel(const std::string& gatewayId) override;
    void CountFrame(int connectionId, const FrameTally& tally) override;
    void CountTimeSync(int connectionId, TimeSync result) override;
    void CountUnframedBytes(int connectionId, std::size_t count) override;
    // Said once per connection on stderr, counted each time.
    void CountOversizedFrame(int connectionId, std::size_t length) override;

    // The counters of an open connection; nullptr for a slot not in use.
    const ConnectionStats* Stats(int connectionId) const;
    const ServerTotals& Totals() const { return totals_; }
    // Every open connection, in order of connection id.
    std::vector<OpenConnection> OpenConnections() const;
    // Every gateway ID seen this run (the kRememberedGateways most recent ones
    // once closed), in order of ID.
    std::vector<GatewaySeries> Gateways() const;
    static constexpr std::size_t kRememberedGateways = 1000;
    // The remembered gateways with no open connection now, in order of ID.
    std::vector<DepartedGateway> DepartedGateways() const;
    // Frames per second over the last ten seconds, and the readings recorded
    // since local midnight.
    double FramesPerSecond();
    std::uint64_t ReadingsToday();

    // Tests shorten them. Applied to connections accepted later.
    void SetKeepAliveTimings(const KeepAliveTimings& timings) { keepAlive_ = timings; }
    const KeepAliveTimings& KeepAlive() const { return keepAlive_; }

  private:
    // The server handling a block of connection `id` (receiveBusy_,
    // receivingId_) while it lives; cleared again however the hand-over ends,
    // after `done`, so that later blocks are handled.
    template <class Done>
    class BusyScope {
      public:
        BusyScope(CGatewayServer& s, int id, Done done) : s_(s), done_(std::move(done)) {
            s_.receiveBusy_ = true;
            s_.receivingId_ = id;
        }
        ~BusyScope() {
            done_();
            s_.receiveBusy_ = false;
            s_.receivingId_ = 0;
        }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

      private:
        CGatewayServer& s_;
        Done done_;
    };

    int TakeSlotId() const;  // 0 when all slots are in use
    bool ValidId(int id) const { return id >= 1 && id < tableSize_; }
    // Retires the connection's socket; its id can be taken again.
    void FreeSlot(int id);
    std::string AllSlotsInUse() const;
    // Accepting, step one: a request the access rules refuse is taken and
    // closed at once, before any slot is looked at (none is taken, none is
    // closed to make room). True when it was refused.
    bool RefusedByAccessRules();
    // The open connections from a peer address, after those of its gateways
    // that have already closed their end have had their close handling.
    int OpenFrom(const std::string& address);
    enum class Refusal { kSlotsInUse, kNotAllowed, kPerAddress };
    // Takes the waiting request off the listener, closes it, counts and says it.
    void RefuseRequest(Refusal reason);
    // Accepted plus refused requests, to tell whether a look took one.
    std::uint64_t RequestsHandled() const;
    int FreeSlotCount() const;
    // Reads and hands over up to `receives` blocks of the connection as one
    // batch (their frames' lines go to each day file with one write): the
    // next only while the last one filled the receive area and no newcomer is
    // due a look. The number of blocks read (0: none).
    int ReceiveOnce(int id, int receives = 1);
    void DrainSkippedReceives();
    // Starts the connection's quiet timer when the protocol waits for it.
    void ArmQuietTimer(int id);
    void StartQuietTimer(int id);
    void OnQuietTimer(int id);
    void CancelQuietTimer(int id);
    // Accepts the waiting connections (up to kAcceptsPerLook) and reads the
    // connections accepted that have sent nothing yet, when they have
    // something (see kNewcomerLookUs).
    void ServeNewcomersFirst();
    // The listener holds a request or has one on its backlog.
    bool ListenerHasRequest() const;
    void Retire(std::unique_ptr<COneSocket> socket);
    // Closes the connection silent the longest of those that may make room
    // (see kNeverValidGraceMs) with the full close handling; the id of the
    // freed slot, 0 when none qualifies.
    int CloseSilentForNewcomer();
    // Gives a connection whose gateway has already closed its end its close
    // handling now, its remaining blocks read and handled first (under load
    // the close can wait behind many of them, longer than a newcomer may).
    // One such connection frees the slot, the one with the fewest bytes left:
    // the newcomer does not wait for the others' blocks, which their own
    // notifications or the next request bring.
    // Its rest is read kClosingSliceReceives blocks a turn; `draining` says
    // that one is still being read. The id of a freed slot, 0 when none was freed.
    int CloseFinishedForNewcomer(bool& draining);
    // Tells on stderr why gateways cannot reach the program on the port the
    // Port box names, once for each new port text or reason.
    void ReportListenProblem(std::uint16_t port, int err);

    platform::IEventLoop& loop_;
    IServerWindow& window_;
    IFrameProcessor* processor_ = nullptr;

    std::unique_ptr<COneSocket> listener_;
    bool listenerHealthy_ = false;
    std::string reportedListenProblem_;  // empty while there is none
    int tableSize_ = kTableSize;
    std::vector<std::unique_ptr<COneSocket>> slots_ =
        std::vector<std::unique_ptr<COneSocket>>(kTableSize);
    // Ids below nextId_ freed since, lowest first.
    std::priority_queue<int, std::vector<int>, std::greater<>> freeIds_;
    int activeCount_ = 0;
    int nextId_ = 1;
    std::uint8_t linkState_ = kLinkDown;
    std::uint8_t linkEvent_ = kNoLinkEvent;
    std::uint8_t mirroredLinkState_ = kLinkDown;
    std::string portText_;

    std::uint8_t receiveArea_[kReceiveAreaSize] = {};
    bool receiveBusy_ = false;
    bool overflowBoxOpen_ = false;
    // Connections whose read notification came while the flag was set.
    std::deque<int> skipped_;
    std::vector<bool> skippedFlag_ = std::vector<bool>(kTableSize);

    // Closed sockets, destroyed from the loop once their notification has returned.
    std::vector<std::unique_ptr<COneSocket>> retired_;
    platform::IEventLoop::TimerId retireTimer_ = 0;
    platform::IEventLoop::TimerId fullRetryTimer_ = 0;
    std::vector<platform::IEventLoop::TimerId> quietTimers_ =
        std::vector<platform::IEventLoop::TimerId>(kTableSize);
    std::vector<int> newcomers_;  // accepted, no block read yet
    std::chrono::steady_clock::time_point newcomersLookedAt_{};
    int fullRetries_ = 0;

    std::vector<ConnectionStats> stats_ = std::vector<ConnectionStats>(kTableSize);
    std::vector<std::int64_t> acceptedAtMs_ =
        std::vector<std::int64_t>(kTableSize);  // SteadyMillis at accept
    // Of the last valid frame, 0: none.
    std::vector<std::int64_t> lastValidAtMs_ = std::vector<std::int64_t>(kTableSize);
    int staleMinutes_ = 30;
    std::int64_t minuteMs_ = kMinuteMs;
    // The connection records' gateway IDs, apart from the window's labels.
    std::vector<std::string> gatewayIds_ = std::vector<std::string>(kTableSize);
    KeepAliveTimings keepAlive_;
    CAccessRules access_;
    // Which accept of the run filled the slot (so a slot reused meanwhile is told apart).
    std::vector<std::uint64_t> acceptNumber_ = std::vector<std::uint64_t>(kTableSize);
    int receivingId_ = 0;  // the connection whose block is being handled, 0: none
    ServerTotals totals_;
    FrameRate rate_;
    std::uint64_t readingsToday_ = 0;
    std::int64_t todayEnds_ = 0;
    bool makingRoom_ = false;  // a connection is being closed for a newcomer
    int listenError_ = 0;
    int listenTriedPort_ = 0;
    int reportedPort_ = 0;  // the port last reported as listened on, 0: none
    // Gateways whose connections have closed: their frames so far, and their
    // last connection.
    struct ClosedGateway {
        GatewaySeries series;
        DepartedGateway last;
    };
    std::map<std::string, ClosedGateway> closedGateways_;
};

}  // namespace stowline
