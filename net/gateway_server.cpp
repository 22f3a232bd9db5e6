#include "net/gateway_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/day_file.h"
#include "platform/local_time.h"
#include "platform/stderr_line.h"

namespace stowline {
namespace {

const char kOverflowMessage[] = "Overflow ListenSocket ";

std::string PeerText(const ConnectionStats& s) {
    return s.peerAddress + ":" + std::to_string(s.peerPort);
}

// "1 frame", "0 frames", "3 frames".
std::string FramesText(std::uint64_t frames) {
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// One connection's figures added to its gateway's: the same sums for the
// closed connections kept and for the open ones added at each look.
void AddToSeries(GatewaySeries& g, const std::string& gatewayId, const ConnectionStats& stats) {
    g.gatewayId = gatewayId;
    g.frames += stats.frames;
    g.lastValidFrame = std::max(g.lastValidFrame, stats.lastValidFrame);
}

}  // namespace

std::uint16_t PortFromText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;  // kept modulo 2^16: only the low 16 bits are used
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = (value * 10 + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFu;
        ++i;
    }
    if (negative) {
        value = (0x10000u - value) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(value);
}

bool IsPortNumber(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return false;
    }
    const std::size_t e = text.find_last_not_of(" \t");
    const std::string digits = text.substr(b, e - b + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long value = std::stol(digits);
    return value >= 1 && value <= 65535;
}

int MaxConnectionsFromText(const std::string& text, std::string& problem) {
    constexpr int kDesigned = CGatewayServer::kTableSize - 1;
    problem.clear();
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return kDesigned;
    }
    const std::string digits = text.substr(b, text.find_last_not_of(" \t") - b + 1);
    long value = 0;
    bool ok = !digits.empty() && digits.size() <= 6 &&
              digits.find_first_not_of("0123456789") == std::string::npos;
    if (ok) {
        value = std::stol(digits);
        ok = value >= 1 && value <= CGatewayServer::kMostConnections;
    }
    if (!ok) {
        problem = "MaxConnections=" + text + " is not a whole number from 1 to " +
                  std::to_string(CGatewayServer::kMostConnections) + ": " +
                  std::to_string(kDesigned) + " connections are served";
        return kDesigned;
    }
    return static_cast<int>(value);
}

CGatewayServer::CGatewayServer(platform::IEventLoop& loop, IServerWindow& window)
    : loop_(loop), window_(window) {}

CGatewayServer::~CGatewayServer() {
    CloseAll();
    if (retireTimer_ != 0) {
        loop_.CancelTimer(retireTimer_);
    }
    if (fullRetryTimer_ != 0) {
        loop_.CancelTimer(fullRetryTimer_);
    }
}

void CGatewayServer::EmptyGatewayIds() {
    for (auto& id : gatewayIds_) {
        id.clear();
    }
}

void CGatewayServer::ResetConnectionState() {
    CloseAll();
    listener_ = std::make_unique<COneSocket>(loop_, 0, *this);
    activeCount_ = 0;
    nextId_ = 1;
    freeIds_ = {};
    linkState_ = kLinkDown;
    linkEvent_ = kNoLinkEvent;
    mirroredLinkState_ = kLinkDown;
    receiveBusy_ = false;
}

void CGatewayServer::StartListening() {
    mirroredLinkState_ = linkState_;
    if (linkState_ != kLinkDown) {
        return;
    }
    portText_ = window_.PortBoxText();
    std::uint16_t port = PortFromText(portText_);
    if (!listener_) {
        listener_ = std::make_unique<COneSocket>(loop_, 0, *this);
    }
    // A healthy listener already where the Port box points is kept: re-creating
    // it every second would only open windows in which gateways are refused.
    if (listenerHealthy_ && listener_->IsOpen() && (port == 0 || port == listener_->LocalPort())) {
        return;
    }
    listener_->Close();
    listenerHealthy_ = listener_->Create(port);
    listener_->SetReceiveBuffer(kReceiveBufferBytes);
    listenerHealthy_ = listenerHealthy_ && listener_->Listen(kListenBacklog);
    listenError_ = listenerHealthy_ ? 0 : listener_->LastError();
    listenTriedPort_ = port;
    ReportListenProblem(port, listenerHealthy_ ? 0 : listener_->LastError());
    const int bound = listenerHealthy_ ? listener_->LocalPort() : 0;
    if (bound != 0 && bound != reportedPort_) {
        platform::ReportOnStderr("listening on port " + std::to_string(bound));
    }
    reportedPort_ = bound;
}

void CGatewayServer::ReportListenProblem(std::uint16_t port, int err) {
    std::string problem;
    const std::string reason = err != 0 ? platform::ErrorText(err) : std::string();
    if (portText_.empty() || IsPortNumber(portText_)) {
        // Empty: the system's choice, the design's default; nothing to tell.
        if (err != 0) {
            problem = "cannot listen on port " + std::to_string(port) + ": " + reason;
        }
    } else {
        problem = "cannot listen on port \"" + portText_ + "\": not a port number from 1 to 65535";
        problem +=
            err != 0 ? "; port " + std::to_string(port) + " instead: " + reason
                     : "; listening on port " + std::to_string(listener_->LocalPort()) + " instead";
    }
    if (problem != reportedListenProblem_ && !problem.empty()) {
        platform::ReportOnStderr(problem);
    }
    reportedListenProblem_ = problem;
}

void CGatewayServer::OnTimer10000() {
    // Counted events are told within a tenth of a second of their due time.
    platform::FlushEventReports();
    if (linkState_ != mirroredLinkState_) {
        mirroredLinkState_ = linkState_;
        window_.SetNetworkPicture(linkState_);
    }
}

void CGatewayServer::OnTimer10001() {
    // Also while the listener has failed (port in use at start-up), which
    // would otherwise leave the server unreachable until a gateway came.
    if ((linkEvent_ == kLinkWentDown && mirroredLinkState_ == kLinkDown) ||
        (linkState_ == kLinkDown && !listenerHealthy_)) {
        StartListening();
    }
}

long CGatewayServer::SendMessage(unsigned message, std::uintptr_t wParam, void*) {
    int id = static_cast<int>(static_cast<std::int32_t>(wParam));
    switch (message) {
        case kMsgAccept:
            return OnSocketAccept(id);
        case kMsgConnect:
            return OnSocketConnect(id);
        case kMsgReceive:
            return OnSocketReceive(id);
        case kMsgClose:
            return OnSocketClose(id);
        case kMsgIgnored:
        default:
            return 0;
    }
}

void CGatewayServer::SetMaxConnections(int count) {
    if (activeCount_ != 0) {
        return;  // only between runs of the table
    }
    tableSize_ = std::clamp(count, 1, kMostConnections) + 1;
    const auto n = static_cast<std::size_t>(tableSize_);
    slots_.clear();
    slots_.resize(n);
    skippedFlag_.assign(n, false);
    quietTimers_.assign(n, 0);
    stats_.assign(n, ConnectionStats{});
    acceptedAtMs_.assign(n, 0);
    lastValidAtMs_.assign(n, 0);
    gatewayIds_.assign(n, std::string());
    acceptNumber_.assign(n, 0);
    freeIds_ = {};
    nextId_ = 1;
}

std::string CGatewayServer::AllSlotsInUse() const {
    return "all " + std::to_string(SlotCount()) + " connection slots in use";
}

int CGatewayServer::TakeSlotId() const {
    if (nextId_ < tableSize_) {
        return nextId_;
    }
    // The lowest id freed since, as a scan from 1 would find it.
    return freeIds_.empty() ? 0 : freeIds_.top();
}

void CGatewayServer::FreeSlot(int id) {
    Retire(std::move(slots_[static_cast<std::size_t>(id)]));
    if (id < nextId_) {
        freeIds_.push(id);
    }
}

int CGatewayServer::FreeSlotCount() const {
    return SlotCount() - activeCount_;
}

bool CGatewayServer::SlotInUse(int id) const {
    return ValidId(id) && slots_[id] != nullptr;
}

int CGatewayServer::OnSocketAccept(int) {
    if (!listener_ || !listener_->IsOpen() || RefusedByAccessRules()) {
        return 0;
    }
    int id = TakeSlotId();
    bool draining = false;
    if (id == 0) {
        id = CloseFinishedForNewcomer(draining);
    }
    if (id == 0 && (draining || fullRetries_ < kFullRetries)) {
        // A gateway that reconnects can be accepted before the close of its old
        // connection has been handled, and refusing it would lose the frame it
        // has already sent. The request stays pending (no notification comes
        // until it is taken) and is looked at again every few milliseconds
        // while the closes already waiting are handled; at once, without
        // counting a retry, while a closed connection's rest is being read.
        if (fullRetryTimer_ == 0) {
            fullRetryTimer_ = loop_.StartTimer(draining ? 0 : kFullRetryStepMs, [this, draining] {
                fullRetryTimer_ = 0;
                fullRetries_ += draining ? 0 : 1;
                OnSocketAccept(0);
            });
        }
        return 0;
    }
    fullRetries_ = 0;
    if (id == 0) {
        id = CloseSilentForNewcomer();
    }
    if (id == 0) {
        // All 99 in use by connections that may not be closed: take the
        // request off the backlog and close it at once, so that the gateway
        // retries later. The table is not touched.
        RefuseRequest(Refusal::kSlotsInUse);
        return 0;
    }
    auto socket = std::make_unique<COneSocket>(loop_, id, *this);
    if (!listener_->Accept(*socket)) {
        return 0;  // nothing was pending: no slot, id or count is taken
    }
    const KeepAliveTimings ka = keepAlive_;
    socket->SetKeepAlive(ka.idleSeconds, ka.intervalSeconds, ka.probes);
    ConnectionStats& stats = stats_[id];
    stats = ConnectionStats{};
    std::uint16_t peerPort = 0;
    if (socket->PeerName(stats.peerAddress, peerPort)) {
        stats.peerPort = peerPort;
    }
    stats.connectedSince = platform::NowSeconds();
    acceptedAtMs_[id] = platform::SteadyMillis();
    lastValidAtMs_[id] = 0;
    acceptNumber_[id] = ++totals_.connectionsAccepted;
    slots_[id] = std::move(socket);
    newcomers_.push_back(id);
    if (id == nextId_) {
        ++nextId_;
    } else {
        freeIds_.pop();  // TakeSlotId's id
    }
    ++activeCount_;
    linkState_ = kLinkUp;
    linkEvent_ = kLinkWentUp;
    window_.SetNetworkPicture(kLinkUp);
    // A gateway sends its first frame right after connecting: it is often
    // here already, and its reply should not wait for a round of busy ones.
    // (The picture may have opened a box, in which the slot can change.)
    if (!receiveBusy_ && SlotInUse(id) && acceptNumber_[id] == totals_.connectionsAccepted &&
        ReceiveOnce(id)) {
        window_.SetRxLed(1);
    }
    if (FreeSlotCount() == 0) {
        platform::ReportEvent("slots full", AllSlotsInUse() + " (Overflow ListenSocket)");
        // The box runs a nested loop; while it is open the table can fill again
        // (slots are reused), and boxes must not pile up for a user who is away.
        if (!overflowBoxOpen_) {
            overflowBoxOpen_ = true;
            window_.ShowMessage(kOverflowMessage);
            overflowBoxOpen_ = false;
        }
    }
    return 0;
}

bool CGatewayServer::RefusedByAccessRules() {
    if (!access_.Restricts()) {
        return false;
    }
    std::string address;
    std::uint16_t port = 0;
    if (!listener_->PendingPeerName(address, port)) {
        return false;  // nothing waits, or it has gone: the accept finds out
    }
    if (!access_.Allows(address)) {
        RefuseRequest(Refusal::kNotAllowed);
        return true;
    }
    if (access_.MaxPerAddress() > 0 && OpenFrom(address) >= access_.MaxPerAddress()) {
        RefuseRequest(Refusal::kPerAddress);
        return true;
    }
    return false;
}

int CGatewayServer::OpenFrom(const std::string& address) {
    std::vector<const platform::CAsyncSocket*> sockets(static_cast<std::size_t>(tableSize_));
    std::vector<int> ids(static_cast<std::size_t>(tableSize_));
    std::size_t count = 0;
    for (int id = 1; id < tableSize_; ++id) {
        if (slots_[id] && stats_[id].peerAddress == address) {
            ids[count] = id;
            sockets[count++] = slots_[id].get();
        }
    }
    if (count < static_cast<std::size_t>(access_.MaxPerAddress()) || receiveBusy_) {
        return static_cast<int>(count);
    }
    // A gateway that reconnects is often seen before its old connection's
    // close: that one is read to its end and closed first, as for a full table.
    const auto closed = std::make_unique<bool[]>(count + 1);
    platform::CAsyncSocket::PeersClosed(sockets.data(), count, closed.get());
    int open = static_cast<int>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int id = ids[i];
        const std::uint64_t number = acceptNumber_[id];
        auto same = [&] { return SlotInUse(id) && acceptNumber_[id] == number; };
        while (closed[i] && same() && ReceiveOnce(id)) {
        }
        if (closed[i] && same()) {
            OnSocketClose(id);
        }
        open -= same() ? 0 : 1;
    }
    DrainSkippedReceives();
    return open;
}

void CGatewayServer::RefuseRequest(Refusal reason) {
    platform::CAsyncSocket refused(loop_);
    if (!listener_->Accept(refused)) {
        return;
    }
    ConnectionStats peer;
    std::uint16_t peerPort = 0;
    refused.PeerName(peer.peerAddress, peerPort);
    peer.peerPort = peerPort;
    refused.Close();
    std::string why;
    switch (reason) {
        case Refusal::kSlotsInUse:
            ++totals_.connectionsRefused;
            why = AllSlotsInUse() + " by connections that may not be closed yet";
            break;
        case Refusal::kNotAllowed:
            ++totals_.refusedNotAllowed;
            why = "not allowed (AllowFrom)";
            break;
        case Refusal::kPerAddress:
            ++totals_.refusedPerAddress;
            why = "already " + std::to_string(access_.MaxPerAddress()) +
                  " connections from that address (MaxConnectionsPerAddress)";
            break;
    }
    platform::ReportEvent("refused", "connection from " + PeerText(peer) + " refused: " + why);
}

std::uint64_t CGatewayServer::RequestsHandled() const {
    return totals_.connectionsAccepted + totals_.connectionsRefused + totals_.refusedNotAllowed +
           totals_.refusedPerAddress;
}

int CGatewayServer::OnSocketConnect(int) {
    linkState_ = kLinkUp;
    linkEvent_ = kLinkWentUp;
    window_.SetNetworkPicture(kLinkUp);
    return 0;
}

int CGatewayServer::ReceiveOnce(int id, int receives) {
    const BusyScope busy(*this, id, [this, batch = processor_] {
        if (batch != nullptr) {
            batch->EndBatch();  // still busy: no other block runs in its reports
        }
        std::memset(receiveArea_, 0, sizeof receiveArea_);
    });
    if (processor_ != nullptr) {
        processor_->BeginBatch();
    }
    const std::uint64_t number = acceptNumber_[id];
    int blocks = 0;
    for (; blocks < receives && SlotInUse(id) && acceptNumber_[id] == number; ++blocks) {
        // The next block waits when newcomers are due a look (their first
        // block goes first).
        if (blocks > 0 && std::chrono::steady_clock::now() - newcomersLookedAt_ >=
                              std::chrono::microseconds(kNewcomerLookUs)) {
            break;
        }
        std::memset(receiveArea_, 0, sizeof receiveArea_);
        // A read of 0 is the gateway's close and a failed read the connection's
        // end: the socket's close notification follows, and there is no block to
        // hand over (nor one to flash the RX light for).
        const int n = slots_[id]->Receive(receiveArea_, kReceiveAreaSize, 0);
        if (n <= 0) {
            break;
        }
        if (blocks == 0) {
            std::erase(newcomers_, id);
        }
        if (processor_ != nullptr) {
            processor_->ProcessReceivedFrame(id, receiveArea_, n);
            ArmQuietTimer(id);
        }
        if (n < kReceiveAreaSize) {
            return blocks + 1;  // the socket has likely nothing more now
        }
    }
    return blocks;
}

void CGatewayServer::ArmQuietTimer(int id) {
    if (quietTimers_[id] != 0 || !SlotInUse(id) || !processor_->WaitsForQuiet(id)) {
        return;
    }
    StartQuietTimer(id);
}

void CGatewayServer::StartQuietTimer(int id) {
    quietTimers_[id] = loop_.StartTimer(kQuietMs, [this, id] {
        quietTimers_[id] = 0;
        OnQuietTimer(id);
    });
}

void CGatewayServer::OnQuietTimer(int id) {
    if (!SlotInUse(id) || processor_ == nullptr) {
        return;
    }
    if (receiveBusy_) {
        StartQuietTimer(id);  // a box is open inside frame handling: once it has closed
        return;
    }
    {
        const BusyScope busy(*this, id, [] {});
        processor_->ConnectionQuiet(id);
    }
    // What still waits (a slow link's first ID) is looked at again.
    ArmQuietTimer(id);
    DrainSkippedReceives();
}

void CGatewayServer::CancelQuietTimer(int id) {
    if (quietTimers_[id] != 0) {
        loop_.CancelTimer(quietTimers_[id]);
        quietTimers_[id] = 0;
    }
}

int CGatewayServer::OnSocketReceive(int id) {
    if (receiveBusy_) {
        // A box is open inside frame handling. Remember the connection: its
        // notifications stay off until it is read, so it is read once the flag
        // clears.
        if (SlotInUse(id) && !skippedFlag_[id]) {
            skippedFlag_[id] = true;
            skipped_.push_back(id);
        }
        window_.SetRxLed(1);
        return 0;
    }
    for (int blocks = SlotInUse(id) ? ReceiveOnce(id, kReceivesPerTurn) : 0; blocks > 0; --blocks) {
        window_.SetRxLed(1);  // once a block
    }
    // After this connection's read, which re-arms it: accepting can open the
    // overflow box, whose loop must find this connection readable again.
    ServeNewcomersFirst();
    DrainSkippedReceives();
    return 0;
}

void CGatewayServer::ServeNewcomersFirst() {
    const auto now = std::chrono::steady_clock::now();
    if (now - newcomersLookedAt_ < std::chrono::microseconds(kNewcomerLookUs)) {
        return;
    }
    newcomersLookedAt_ = now;
    std::vector<const platform::CAsyncSocket*> sockets(newcomers_.size() + 1);
    std::vector<int> ids(newcomers_.size() + 1);
    std::size_t count = 0;
    // One look at the listener and at the connections that have sent
    // nothing yet.
    const bool listening = listener_ && listener_->IsOpen();
    if (listening) {
        ids[count] = 0;
        sockets[count++] = listener_.get();
    }
    for (const int id : newcomers_) {
        ids[count] = id;
        sockets[count++] = slots_[id].get();
    }
    const auto ready = std::make_unique<bool[]>(count + 1);
    platform::CAsyncSocket::ReadyToRead(sockets.data(), count, ready.get());
    // The requests waiting are taken now, each with its first block. One
    // waiting on a full table is looked at again too: its own gateway's old
    // connection may have closed since, and is read to its close.
    bool request = listening && (listener_->HasPendingConnection() || ready[0]);
    for (int taken = 0; request && taken < kAcceptsPerLook; ++taken) {
        const std::uint64_t handled = RequestsHandled();
        OnSocketAccept(0);
        if (RequestsHandled() == handled) {
            break;  // the table is full; the retry step looks again
        }
        request = ListenerHasRequest();
    }
    for (std::size_t i = listening ? 1 : 0; i < count; ++i) {
        // A box opened on the way may have closed or reused a slot.
        if (ready[i] && !receiveBusy_ && SlotInUse(ids[i]) && ReceiveOnce(ids[i])) {
            window_.SetRxLed(1);
        }
    }
}

bool CGatewayServer::ListenerHasRequest() const {
    if (!listener_ || !listener_->IsOpen()) {
        return false;
    }
    if (listener_->HasPendingConnection()) {
        return true;
    }
    const platform::CAsyncSocket* listener = listener_.get();
    bool ready = false;
    platform::CAsyncSocket::ReadyToRead(&listener, 1, &ready);
    return ready;
}

void CGatewayServer::DrainSkippedReceives() {
    while (!receiveBusy_ && !skipped_.empty()) {
        int id = skipped_.front();
        skipped_.pop_front();
        skippedFlag_[id] = false;
        if (SlotInUse(id)) {
            ReceiveOnce(id);
        }
    }
}

int CGatewayServer::OnSocketClose(int id) {
    if (!SlotInUse(id)) {
        return 0;
    }
    // The gateway's close comes after every byte it sent has been read. A
    // reset (or a failed connection) can end it earlier: the bytes still
    // unread and the start of a frame it cut are lost, and said.
    const int endError = slots_[id]->EndError();
    const std::size_t unread = endError != 0 ? slots_[id]->BytesToRead() : 0;
    const std::uint64_t unframedBefore = stats_[id].unframedBytes;
    // Frames that waited only for the stream's end are handled (and counted)
    // before the connection's figures are reported and folded in; what is
    // left of a frame not whole is counted as bytes of no frame.
    if (processor_ != nullptr) {
        processor_->ConnectionClosed(id);
    }
    std::string ending;
    if (endError != 0) {
        const std::uint64_t lost = unread + (stats_[id].unframedBytes - unframedBefore);
        ++totals_.connectionsReset;
        totals_.resetLostBytes += lost;
        ending = ": " + platform::ErrorText(endError) + ", " + std::to_string(lost) + " bytes lost";
    }
    --activeCount_;
    if (activeCount_ == 0) {
        linkState_ = kLinkDown;
        linkEvent_ = kLinkWentDown;
        window_.SetNetworkPicture(kLinkDown);
    }
    std::string& gatewayId = gatewayIds_[id];
    const ConnectionStats& stats = stats_[id];
    if (makingRoom_) {
        // The line that said why is the close's only one.
    } else if (gatewayId.empty()) {
        // Scanners and churn close these by the thousand a second.
        platform::ReportEvent("closed without an ID", "connection from " + PeerText(stats) +
                                                          " closed after " +
                                                          FramesText(stats.frames) + ending);
    } else {
        platform::ReportEvent(
            "gateway closed",
            "gateway " + gatewayId + " closed after " + FramesText(stats.frames) + ending,
            kConnectionLinesPerInterval, {}, gatewayId);
    }
    for (int i = 0; i < kLabelCount; ++i) {
        if (window_.GatewayLabel(i) == gatewayId) {
            window_.SetGatewayLabel(i, "");
            break;
        }
    }
    if (!gatewayId.empty()) {
        ClosedGateway& closed = closedGateways_[gatewayId];
        AddToSeries(closed.series, gatewayId, stats);
        closed.last = DepartedGateway{gatewayId, stats, platform::NowSeconds()};
        if (closedGateways_.size() > kRememberedGateways) {
            // A network that sends ever new IDs must not grow this without end.
            auto oldest = closedGateways_.begin();
            for (auto it = closedGateways_.begin(); it != closedGateways_.end(); ++it) {
                if (it->second.last.lastSeen < oldest->second.last.lastSeen) {
                    oldest = it;
                }
            }
            closedGateways_.erase(oldest);
        }
    }
    gatewayId.clear();
    CancelQuietTimer(id);
    std::erase(newcomers_, id);
    if (skippedFlag_[id]) {
        skippedFlag_[id] = false;
        std::erase(skipped_, id);
    }
    // The close notification of this very socket is still on the stack.
    FreeSlot(id);
    return 0;
}

int CGatewayServer::CloseFinishedForNewcomer(bool& draining) {
    draining = false;
    if (receiveBusy_) {
        return 0;  // inside frame handling (a box is open); the retries come back
    }
    std::vector<const platform::CAsyncSocket*> sockets(static_cast<std::size_t>(tableSize_));
    std::vector<int> ids(static_cast<std::size_t>(tableSize_));
    std::size_t count = 0;
    for (int id = 1; id < tableSize_; ++id) {
        if (slots_[id]) {
            ids[count] = id;
            sockets[count++] = slots_[id].get();
        }
    }
    const auto closed = std::make_unique<bool[]>(count + 1);
    platform::CAsyncSocket::PeersClosed(sockets.data(), count, closed.get());
    // The one with the fewest bytes left goes first: the newcomer's own old
    // connection, when it is among them, takes no less.
    std::vector<std::pair<std::size_t, int>> order(count + 1);
    std::size_t closedCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (closed[i]) {
            order[closedCount++] = {sockets[i]->BytesToRead(), ids[i]};
        }
    }
    std::sort(order.begin(), order.begin() + static_cast<long>(closedCount));
    for (std::size_t k = 0; k < closedCount; ++k) {
        const int id = order[k].second;
        // A box opened by a block runs a nested loop, in which this connection
        // may be closed and its slot filled by another.
        const std::uint64_t number = acceptNumber_[id];
        auto same = [&] { return SlotInUse(id) && acceptNumber_[id] == number; };
        // Its rest is read a slice at a time, between the other connections'
        // turns, so that a long backlog holds up nobody but the newcomer.
        int reads = 0;
        while (same() && reads < kClosingSliceReceives && ReceiveOnce(id)) {
            ++reads;
        }
        if (same() && reads == kClosingSliceReceives) {
            draining = true;
            break;
        }
        if (same()) {
            OnSocketClose(id);
        }
        if (TakeSlotId() != 0) {
            break;
        }
    }
    DrainSkippedReceives();
    return TakeSlotId();
}

int CGatewayServer::CloseSilentForNewcomer() {
    const std::int64_t now = platform::SteadyMillis();
    const int minutes = staleMinutes_ > 0 ? staleMinutes_ : kMakeRoomMinutesWhenStaleOff;
    const std::int64_t staleMs = static_cast<std::int64_t>(minutes) * minuteMs_;
    const std::int64_t graceMs = kNeverValidGraceMs * minuteMs_ / kMinuteMs;
    const auto silence = [&](int id) {
        return now - (lastValidAtMs_[id] != 0 ? lastValidAtMs_[id] : acceptedAtMs_[id]);
    };
    int chosen = 0;
    for (int id = 1; id < tableSize_; ++id) {
        // The connection whose block is being handled is left alone: its
        // frame may be the one that counts.
        if (!slots_[id] || (receiveBusy_ && id == receivingId_)) {
            continue;
        }
        const bool neverValid = lastValidAtMs_[id] == 0;
        if (silence(id) <= staleMs && !(neverValid && silence(id) >= graceMs)) {
            continue;
        }
        if (chosen == 0 || silence(id) > silence(chosen) ||
            (silence(id) == silence(chosen) && acceptedAtMs_[id] < acceptedAtMs_[chosen])) {
            chosen = id;
        }
    }
    if (chosen == 0) {
        return 0;
    }
    const ConnectionStats& s = stats_[chosen];
    const std::string& gatewayId = gatewayIds_[chosen];
    const std::string why =
        lastValidAtMs_[chosen] == 0
            ? "no valid frame in " + std::to_string(silence(chosen) / 1000) + " s"
            : (gatewayId.empty() ? std::string() : "gateway " + gatewayId + " ") + "silent for " +
                  std::to_string(silence(chosen) / 1000) + " s, longer than " +
                  std::to_string(minutes) + " minutes";
    platform::ReportEvent("closed to make room",
                          "connection " + std::to_string(chosen) + " from " + PeerText(s) +
                              " closed to make room: " + why + ", and " + AllSlotsInUse(),
                          1, {}, gatewayId);
    makingRoom_ = true;  // the line above says it; the close adds none
    OnSocketClose(chosen);
    makingRoom_ = false;
    return TakeSlotId();
}

void CGatewayServer::Retire(std::unique_ptr<COneSocket> socket) {
    if (!socket) {
        return;
    }
    socket->Close();
    retired_.push_back(std::move(socket));
    if (retireTimer_ == 0) {
        retireTimer_ = loop_.StartTimer(0, [this] {
            retireTimer_ = 0;
            retired_.clear();
        });
    }
}

int CGatewayServer::ListeningPort() const {
    if (!listener_ || !listener_->IsOpen() || !listenerHealthy_) {
        return 0;
    }
    return listener_->LocalPort();
}

void CGatewayServer::CloseAll() {
    if (listener_) {
        listener_->Close();
    }
    listenerHealthy_ = false;
    for (int id = 1; id < tableSize_; ++id) {
        CancelQuietTimer(id);
        if (slots_[id]) {
            FreeSlot(id);
        }
    }
    if (activeCount_ != 0) {
        activeCount_ = 0;
        linkState_ = kLinkDown;
        linkEvent_ = kLinkWentDown;
    }
    skipped_.clear();
    std::fill(skippedFlag_.begin(), skippedFlag_.end(), false);
    newcomers_.clear();
}

std::string CGatewayServer::GatewayId(int connectionId) {
    if (connectionId < 0 || connectionId >= tableSize_) {
        return {};
    }
    return gatewayIds_[connectionId];
}

void CGatewayServer::SetGatewayId(int connectionId, const std::string& gatewayId) {
    if (connectionId < 0 || connectionId >= tableSize_) {
        return;
    }
    std::string& stored = gatewayIds_[connectionId];
    if (stored.empty() && !gatewayId.empty() && SlotInUse(connectionId)) {
        const ConnectionStats& stats = stats_[connectionId];
        platform::ReportEvent("gateway connected",
                              "gateway " + gatewayId + " connected from " + stats.peerAddress +
                                  ":" + std::to_string(stats.peerPort),
                              kConnectionLinesPerInterval, {}, gatewayId);
    }
    stored = gatewayId;
}

void CGatewayServer::CountFrame(int connectionId, const FrameTally& tally) {
    if (!SlotInUse(connectionId)) {
        return;
    }
    const std::int64_t now = platform::NowSeconds();
    ConnectionStats& s = stats_[connectionId];
    ++s.frames;
    ++totals_.frames;
    rate_.Add(now, 1);
    if (!tally.valid) {
        ++s.badFrames;
        ++totals_.badFrames;
        return;
    }
    s.lastValidFrame = now;
    lastValidAtMs_[connectionId] = std::max<std::int64_t>(1, platform::SteadyMillis());
    s.readings += static_cast<std::uint64_t>(tally.readings);
    totals_.readings += static_cast<std::uint64_t>(tally.readings);
    if (now >= todayEnds_) {
        readingsToday_ = 0;
        todayEnds_ = platform::NextLocalMidnight(now);
    }
    readingsToday_ += static_cast<std::uint64_t>(tally.readings);
    if (tally.fileError) {
        ++s.fileErrors;
        ++totals_.fileErrors;
    }
}

void CGatewayServer::CountUnframedBytes(int connectionId, std::size_t count) {
    if (SlotInUse(connectionId)) {
        stats_[connectionId].unframedBytes += count;
        totals_.unframedBytes += count;
    }
}

void CGatewayServer::CountOversizedFrame(int connectionId, std::size_t length) {
    if (!SlotInUse(connectionId)) {
        return;
    }
    ++totals_.oversizedFrames;
    if (stats_[connectionId].oversizedFrames++ != 0) {
        return;
    }
    const std::string& gatewayId = gatewayIds_[connectionId];
    const std::string who = gatewayId.empty() ? "connection from " + PeerText(stats_[connectionId])
                                              : "gateway " + gatewayId;
    platform::ReportEvent("frame too long",
                          who + ": frame too long: " + std::to_string(length) + " bytes, at most " +
                              std::to_string(kReceiveAreaSize),
                          1, {}, gatewayId);
}

void CGatewayServer::CountTimeSync(int connectionId, TimeSync result) {
    if (SlotInUse(connectionId)) {
        stats_[connectionId].timeSync = result;
    }
}

const ConnectionStats* CGatewayServer::Stats(int connectionId) const {
    return SlotInUse(connectionId) ? &stats_[connectionId] : nullptr;
}

std::vector<OpenConnection> CGatewayServer::OpenConnections() const {
    std::vector<OpenConnection> open;
    open.reserve(activeCount_);
    for (int id = 1; id < tableSize_; ++id) {
        if (slots_[id]) {
            open.push_back(OpenConnection{id, gatewayIds_[id], stats_[id]});
        }
    }
    return open;
}

std::vector<GatewaySeries> CGatewayServer::Gateways() const {
    std::map<std::string, GatewaySeries> all;
    for (const auto& [id, closed] : closedGateways_) {
        all.emplace(id, closed.series);
    }
    for (int id = 1; id < tableSize_; ++id) {
        const std::string& gatewayId = gatewayIds_[id];
        if (!slots_[id] || gatewayId.empty()) {
            continue;
        }
        GatewaySeries& g = all[gatewayId];
        AddToSeries(g, gatewayId, stats_[id]);
        ++g.openConnections;
    }
    std::vector<GatewaySeries> out;
    out.reserve(all.size());
    for (auto& [id, g] : all) {
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<DepartedGateway> CGatewayServer::DepartedGateways() const {
    std::vector<std::string_view> open;
    for (int id = 1; id < tableSize_; ++id) {
        if (slots_[id] && !gatewayIds_[id].empty()) {
            open.push_back(gatewayIds_[id]);
        }
    }
    std::sort(open.begin(), open.end());
    std::vector<DepartedGateway> out;
    out.reserve(closedGateways_.size());
    for (const auto& [gatewayId, closed] : closedGateways_) {
        if (!std::binary_search(open.begin(), open.end(), std::string_view(gatewayId))) {
            out.push_back(closed.last);
        }
    }
    return out;
}

double CGatewayServer::FramesPerSecond() {
    return rate_.PerSecond(platform::NowSeconds());
}

std::uint64_t CGatewayServer::ReadingsToday() {
    if (platform::NowSeconds() >= todayEnds_) {
        return 0;  // no reading yet today
    }
    return readingsToday_;
}

void CGatewayServer::Send(int connectionId, const std::uint8_t* bytes, std::size_t length) {
    if (!SlotInUse(connectionId)) {
        return;
    }
    slots_[connectionId]->Send(bytes, static_cast<int>(length), 0);
}

bool CGatewayServer::ShowGatewayLabel(const std::string& gatewayId) {
    for (int i = 0; i < kLabelCount; ++i) {
        if (window_.GatewayLabel(i) == gatewayId) {
            return true;
        }
    }
    for (int i = 0; i < kLabelCount; ++i) {
        if (window_.GatewayLabel(i).empty()) {
            window_.SetGatewayLabel(i, gatewayId);
            return true;
        }
    }
    return false;
}

}  // namespace stowline
