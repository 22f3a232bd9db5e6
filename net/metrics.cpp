#include "net/metrics.h"

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "net/gateway_server.h"
#include "platform/day_file.h"
#include "platform/host_address.h"
#include "platform/process.h"
#include "platform/stderr_line.h"
#include "platform/text_codec.h"

namespace stowline {

namespace {

void Metric(std::string& out, const char* name, const char* type, const char* help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Sample(std::string& out, const char* name, std::uint64_t value) {
    out.append(name).append(" ").append(std::to_string(value)).append("\n");
}

void GatewaySample(std::string& out, const char* name, const std::string& gateway,
                   std::int64_t value) {
    out.append(name).append("{gateway=\"").append(EscapeLabelValue(gateway)).append("\"} ");
    out.append(std::to_string(value)).append("\n");
}

}  // namespace

std::string EscapeLabelValue(std::string_view bytes) {
    std::string escaped;
    escaped.reserve(bytes.size());
    for (const char ch : bytes) {
        if (ch == '\\') {
            escaped += "\\\\";
        } else if (ch == '"') {
            escaped += "\\\"";
        } else if (ch == '\n') {
            escaped += "\\n";
        } else {
            escaped.push_back(ch);
        }
    }
    // Frame bytes are one character each; the escapes are ASCII and stay as they are.
    return platform::Latin1ToUtf8(escaped);
}

std::string MetricsText(CGatewayServer& server) {
    const ServerTotals& t = server.Totals();
    std::string out;
    Metric(out, "stowline_connections", "gauge", "Open gateway connections.");
    Sample(out, "stowline_connections", server.ActiveCount());
    Metric(out, "stowline_connections_accepted_total", "counter",
           "Gateway connections accepted since the start.");
    Sample(out, "stowline_connections_accepted_total", t.connectionsAccepted);
    Metric(out, "stowline_connections_refused_total", "counter",
           "Connection requests closed at once, by reason: every slot held by a connection that "
           "may not be closed yet, an address AllowFrom does not name, an address at its "
           "MaxConnectionsPerAddress.");
    Sample(out, "stowline_connections_refused_total{reason=\"slots in use\"}",
           t.connectionsRefused);
    Sample(out, "stowline_connections_refused_total{reason=\"not allowed\"}", t.refusedNotAllowed);
    Sample(out, "stowline_connections_refused_total{reason=\"per address\"}", t.refusedPerAddress);
    Metric(out, "stowline_frames_total", "counter", "Frames received, valid or not.");
    Sample(out, "stowline_frames_total", t.frames);
    Metric(out, "stowline_bad_checksum_frames_total", "counter",
           "Frames received with a wrong checksum, not recorded.");
    Sample(out, "stowline_bad_checksum_frames_total", t.badFrames);
    Metric(out, "stowline_unframed_bytes_total", "counter",
           "Received bytes that made no frame (noise, cut frames).");
    Sample(out, "stowline_unframed_bytes_total", t.unframedBytes);
    Metric(out, "stowline_oversized_frames_total", "counter",
           "Frames whose LEN states more bytes than one receive of 256 holds, not recorded.");
    Sample(out, "stowline_oversized_frames_total", t.oversizedFrames);
    Metric(out, "stowline_connections_reset_total", "counter",
           "Gateway connections that ended in a reset (or failed) instead of a close.");
    Sample(out, "stowline_connections_reset_total", t.connectionsReset);
    Metric(out, "stowline_reset_lost_bytes_total", "counter",
           "Received bytes lost at those resets: unread, or the start of a frame the reset cut.");
    Sample(out, "stowline_reset_lost_bytes_total", t.resetLostBytes);
    Metric(out, "stowline_readings_total", "counter", "Readings recorded in the day files.");
    Sample(out, "stowline_readings_total", t.readings);
    Metric(out, "stowline_file_errors_total", "counter",
           "Frames whose readings could not all be recorded.");
    Sample(out, "stowline_file_errors_total", t.fileErrors);
    Metric(out, "stowline_listening_port", "gauge",
           "The port the gateways connect to; 0 while not listening.");
    Sample(out, "stowline_listening_port", static_cast<std::uint64_t>(server.ListeningPort()));

    const std::vector<GatewaySeries> gateways = server.Gateways();
    Metric(out, "stowline_gateway_frames_total", "counter",
           "Frames received from the gateway since the start.");
    for (const GatewaySeries& g : gateways) {
        GatewaySample(out, "stowline_gateway_frames_total", g.gatewayId,
                      static_cast<std::int64_t>(g.frames));
    }
    Metric(out, "stowline_gateway_last_frame_timestamp_seconds", "gauge",
           "Time of the gateway's last valid frame, seconds since 1970; 0: none yet.");
    for (const GatewaySeries& g : gateways) {
        GatewaySample(out, "stowline_gateway_last_frame_timestamp_seconds", g.gatewayId,
                      g.lastValidFrame);
    }
    Metric(out, "stowline_gateway_connected", "gauge",
           "1 while the gateway has an open connection, else 0.");
    for (const GatewaySeries& g : gateways) {
        GatewaySample(out, "stowline_gateway_connected", g.gatewayId, g.openConnections > 0);
    }
    return out;
}

std::string ProcessMetricsText() {
    platform::ProcessFigures p;
    if (!platform::ReadProcessFigures(p)) {
        return {};
    }
    std::string out;
    const auto number = [&out](const char* name, double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", value);
        out.append(name).append(" ").append(buf).append("\n");
    };
    Metric(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    number("process_resident_memory_bytes", p.residentBytes);
    Metric(out, "process_cpu_seconds_total", "counter", "User and system CPU time in seconds.");
    number("process_cpu_seconds_total", p.cpuSeconds);
    Metric(out, "process_open_fds", "gauge", "Open file descriptors.");
    number("process_open_fds", p.openFds);
    Metric(out, "process_start_time_seconds", "gauge",
           "Start time of the process since 1970 in seconds.");
    number("process_start_time_seconds", p.startTimeSeconds);
    return out;
}

std::size_t HeaderEnd(std::string_view bytes, std::size_t* endSize) {
    // The first line feed that ends an empty line: LF LF or LF CR LF.
    for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos;
         lf = bytes.find('\n', lf + 1)) {
        if (lf + 1 < bytes.size() && bytes[lf + 1] == '\n') {
            const bool cr = lf > 0 && bytes[lf - 1] == '\r';
            *endSize = cr ? 3 : 2;
            return cr ? lf - 1 : lf;
        }
        if (lf + 2 < bytes.size() && bytes[lf + 1] == '\r' && bytes[lf + 2] == '\n') {
            const bool cr = lf > 0 && bytes[lf - 1] == '\r';
            *endSize = cr ? 4 : 3;
            return cr ? lf - 1 : lf;
        }
    }
    return std::string_view::npos;
}

std::string HttpAnswer(std::string_view request, const std::string& body) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    auto answer = [](const char* status, const char* type, const std::string& content,
                     bool withBody) {
        std::string out = "HTTP/1.1 ";
        out.append(status).append("\r\nContent-Type: ").append(type);
        out.append("\r\nContent-Length: ").append(std::to_string(content.size()));
        out.append("\r\nConnection: close\r\n\r\n");
        if (withBody) {
            out.append(content);
        }
        return out;
    };
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) {
        return answer("400 Bad Request", "text/plain; charset=utf-8", "bad request\n", true);
    }
    const std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    if (method != "GET" && method != "HEAD") {
        std::string out = answer("405 Method Not Allowed", "text/plain; charset=utf-8",
                                 "only GET and HEAD\n", true);
        out.insert(out.find("\r\n") + 2, "Allow: GET, HEAD\r\n");
        return out;
    }
    if (target != "/metrics") {
        return answer("404 Not Found", "text/plain; charset=utf-8", "see /metrics\n",
                      method == "GET");
    }
    return answer("200 OK", "text/plain; version=0.0.4; charset=utf-8", body, method == "GET");
}

// The listening socket: each accept notification is passed on.
class CMetricsServer::Listener : public platform::CAsyncSocket {
  public:
    Listener(platform::IEventLoop& loop, CMetricsServer& owner)
        : CAsyncSocket(loop), owner_(owner) {}

  protected:
    void OnAccept(int) override { owner_.OnAccept(); }

  private:
    CMetricsServer& owner_;
};

// One scraper's connection: the request read, the answer written, closed.
class CMetricsServer::Client : public platform::CAsyncSocket {
  public:
    Client(platform::IEventLoop& loop, CMetricsServer& owner)
        : CAsyncSocket(loop), loop_(loop), owner_(owner) {
        deadline_ = loop_.StartTimer(kClientTimeoutMs, [this] {
            deadline_ = 0;
            Finish();
        });
        headerDeadline_ = loop_.StartTimer(kHeaderDeadlineMs, [this] {
            headerDeadline_ = 0;
            if (!answered_ && !asked_) {
                Finish();
            }
        });
    }
    bool Answered() const { return answered_; }
    // The metrics text is ready for its request.
    void AnswerWith(const std::string& body) {
        Answer(HttpAnswer(std::string_view(request_).substr(0, headerEnd_), body));
    }
    // Closed to make room for a newcomer.
    void Evict() { Finish(); }
    ~Client() override {
        CancelTimers();
        Close();
    }

  protected:
    void OnReceive(int) override {
        char buf[2048];
        const int n = Receive(buf, sizeof buf);
        if (n <= 0 || answered_) {
            return;  // answered: what more comes is read and dropped
        }
        request_.append(buf, static_cast<std::size_t>(n));
        std::size_t endSize = 0;
        const std::size_t end = HeaderEnd(request_, &endSize);
        if (end != std::string::npos) {
            if (!asked_) {
                asked_ = true;
                headerEnd_ = end;
                owner_.Want(this);  // answered now, or once building may take its share again
            }
        } else if (request_.size() > kMaxRequest) {
            Answer(HttpAnswer("", {}));
        }
    }
    void OnClose(int) override { Finish(); }

  private:
    void Answer(std::string bytes) {
        answered_ = true;
        pending_ = std::move(bytes);
        SendSome();
    }
    // A large answer may not fit into the socket's buffer at once: the rest is
    // tried again shortly, within the client's deadline.
    void SendSome() {
        while (!pending_.empty()) {
            const int n = Send(pending_.data(), static_cast<int>(pending_.size()));
            if (n <= 0) {
                if (WouldBlock(LastError())) {
                    retry_ = loop_.StartTimer(5, [this] {
                        retry_ = 0;
                        SendSome();
                    });
                    return;
                }
                break;
            }
            pending_.erase(0, static_cast<std::size_t>(n));
        }
        Finish();
    }
    void CancelTimers() {
        if (deadline_ != 0) {
            loop_.CancelTimer(deadline_);
            deadline_ = 0;
        }
        if (retry_ != 0) {
            loop_.CancelTimer(retry_);
            retry_ = 0;
        }
        if (headerDeadline_ != 0) {
            loop_.CancelTimer(headerDeadline_);
            headerDeadline_ = 0;
        }
    }
    void Finish() {
        CancelTimers();
        if (IsOpen()) {
            // Read what the client sent on, so that closing sends no reset that
            // could cut the answer short.
            char buf[2048];
            while (Receive(buf, sizeof buf) > 0) {
            }
            Close();
        }
        owner_.Drop(this);
    }

    platform::IEventLoop& loop_;
    CMetricsServer& owner_;
    std::string request_;
    std::string pending_;
    bool answered_ = false;
    bool asked_ = false;  // the request is whole and waits for its text
    std::size_t headerEnd_ = 0;
    platform::IEventLoop::TimerId deadline_ = 0;
    platform::IEventLoop::TimerId retry_ = 0;
    platform::IEventLoop::TimerId headerDeadline_ = 0;
};

CMetricsServer::CMetricsServer(platform::IEventLoop& loop, std::function<std::string()> body)
    : loop_(loop), body_(std::move(body)), listener_(std::make_unique<Listener>(loop, *this)) {}

CMetricsServer::~CMetricsServer() {
    if (sweepTimer_ != 0) {
        loop_.CancelTimer(sweepTimer_);
    }
    if (listenRetryTimer_ != 0) {
        loop_.CancelTimer(listenRetryTimer_);
    }
    if (answerTimer_ != 0) {
        loop_.CancelTimer(answerTimer_);
    }
    waiting_.clear();
    clients_.clear();
    dropped_.clear();
    listener_.reset();
}

bool CMetricsServer::Listen(std::uint16_t port) {
    return ListenAt(platform::CAsyncSocket::kLoopbackAddress, port);
}

bool CMetricsServer::ListenAt(std::uint32_t address, std::uint16_t port) {
    listener_->Close();
    return listener_->CreateAt(address, port) && listener_->Listen(kMaxClients);
}

int CMetricsServer::Port() const {
    return listener_->IsOpen() ? listener_->LocalPort() : 0;
}

int CMetricsServer::LastError() const {
    return listener_->LastError();
}

void CMetricsServer::ListenAndRetry(std::uint32_t address, std::uint16_t port,
                                    const std::string& shownAddress) {
    if (ListenAt(address, port)) {
        platform::ReportOnStderr("metrics at http://" + shownAddress + ":" +
                                 std::to_string(Port()) + "/metrics");
        return;
    }
    if (!listenFailureSaid_) {
        listenFailureSaid_ = true;
        platform::ReportOnStderr("cannot serve metrics on port " + std::to_string(port) + ": " +
                                 platform::ErrorText(LastError()) + "; trying again every " +
                                 std::to_string(kListenRetryMs / 1000) + " s");
    }
    listenRetryTimer_ = loop_.StartTimer(kListenRetryMs, [this, address, port, shownAddress] {
        listenRetryTimer_ = 0;
        ListenAndRetry(address, port, shownAddress);
    });
}

bool CBuildShare::BuildNow(std::int64_t now) {
    if (!built_ || now - lastEnd_ >= maxWaitNs_) {
        return true;
    }
    // The debt shrinks by the share of the time gone by since the last build.
    return debtNs_ - (now - lastEnd_) * perMille_ / 1000 <= 0;
}

void CBuildShare::Built(std::int64_t start, std::int64_t end) {
    const std::int64_t earned = built_ ? (start - lastEnd_) * perMille_ / 1000 : 0;
    debtNs_ = std::max<std::int64_t>(0, debtNs_ - earned) + (end - start);
    lastEnd_ = end;
    built_ = true;
}

void CMetricsServer::Want(Client* client) {
    waiting_.push_back(client);
    AnswerWaiting();
}

void CMetricsServer::AnswerWaiting() {
    if (waiting_.empty()) {
        return;
    }
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t start = now();
    if (!share_.BuildNow(start)) {
        if (answerTimer_ == 0) {
            answerTimer_ = loop_.StartTimer(kAnswerStepMs, [this] {
                answerTimer_ = 0;
                AnswerWaiting();
            });
        }
        return;
    }
    // One text, fresh, for every scrape that waits.
    const std::string body = body_();
    share_.Built(start, now());
    std::vector<Client*> answering;
    answering.swap(waiting_);
    for (Client* c : answering) {
        c->AnswerWith(body);
    }
}

void CMetricsServer::OnAccept() {
    auto client = std::make_unique<Client>(loop_, *this);
    if (!listener_->Accept(*client)) {
        return;
    }
    if (static_cast<int>(clients_.size()) >= kMaxClients) {
        // Clients are kept in the order they came: the first that has not
        // had its answer has waited longest for it.
        auto oldest = std::find_if(clients_.begin(), clients_.end(),
                                   [](const auto& c) { return !c->Answered(); });
        (oldest != clients_.end() ? *oldest : clients_.front())->Evict();
    }
    clients_.push_back(std::move(client));
}

void CMetricsServer::Drop(Client* client) {
    std::erase(waiting_, client);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() == client) {
            // Its notification may still be on the stack.
            dropped_.splice(dropped_.end(), clients_, it);
            break;
        }
    }
    if (sweepTimer_ == 0 && !dropped_.empty()) {
        sweepTimer_ = loop_.StartTimer(0, [this] {
            sweepTimer_ = 0;
            dropped_.clear();
        });
    }
}

std::unique_ptr<CMetricsServer> StartMetrics(platform::IEventLoop& loop, CGatewayServer& server,
                                             const std::string& portText,
                                             const std::string& addressText,
                                             std::function<std::string()> more) {
    if (portText.empty()) {
        return nullptr;
    }
    const std::string address = addressText.empty() ? "127.0.0.1" : addressText;
    std::uint32_t bindAddress = 0;
    if (!platform::ParseDottedDecimal(address, bindAddress)) {
        platform::ReportOnStderr("cannot serve metrics on " + address +
                                 ": MetricsAddress is not an IPv4 address");
        return nullptr;
    }
    // What passes is 1 to 65535 in plain digits, which PortFromText reads back as it is.
    if (!IsPortNumber(portText)) {
        platform::ReportOnStderr("cannot serve metrics on port " + portText +
                                 ": MetricsPort is not a port number (1-65535)");
        return nullptr;
    }
    auto metrics = std::make_unique<CMetricsServer>(loop, [&server, more = std::move(more)] {
        std::string text = MetricsText(server) + ProcessMetricsText();
        if (more) {
            text += more();
        }
        return text;
    });
    metrics->ListenAndRetry(bindAddress, PortFromText(portText), address);
    return metrics;
}

}  // namespace stowline
