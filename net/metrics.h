#pragma once
// The server's counters as Prometheus text exposition (format 0.0.4), served
// over HTTP on 127.0.0.1 (or the address the settings name), in the program's own event loop: a
// minimal responder on the program's socket layer that answers GET (and HEAD) /metrics and closes
// each connection after its answer.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async_socket.h"
#include "platform/event_loop.h"

namespace stowline {

class CGatewayServer;

// A label value as the text format writes it: backslash, double quote and
// line feed escaped; bytes of 0x80 and above (one character each, as frame
// texts are) in UTF-8.
std::string EscapeLabelValue(std::string_view bytes);

// Every metric of the server, ending in a line feed.
std::string MetricsText(CGatewayServer& server);

// The standard process series (resident memory, CPU time, open files, start
// time), ending in a line feed; "" when /proc cannot be read.
std::string ProcessMetricsText();

// The HTTP answer to one request (the bytes up to its blank line) with this
// body for /metrics: 200, or 404 for another path, 405 for a method other than
// GET and HEAD, 400 for what is not an HTTP request. Lines may end in CR LF or
// in LF alone.
std::string HttpAnswer(std::string_view request, const std::string& body);

// Where a request's header ends (the blank line, CR LF or LF alone), and the
// bytes of that end; npos while it has not come.
std::size_t HeaderEnd(std::string_view bytes, std::size_t* endSize);

// When the text may be built: at most `perMille` of the time goes to building
// it, but a text is always built maxWaitNs after the last one. Times are a
// steady clock's nanoseconds.
class CBuildShare {
  public:
    CBuildShare(std::int64_t perMille, std::int64_t maxWaitNs)
        : perMille_(perMille), maxWaitNs_(maxWaitNs) {}
    // Whether a text wanted at `now` is built anew.
    bool BuildNow(std::int64_t now);
    // A build ran from start to end.
    void Built(std::int64_t start, std::int64_t end);

  private:
    std::int64_t perMille_;
    std::int64_t maxWaitNs_;
    bool built_ = false;
    std::int64_t lastEnd_ = 0;
    std::int64_t debtNs_ = 0;  // time spent building, less the share earned since
};

class CMetricsServer {
  public:
    static constexpr std::size_t kMaxRequest = 8192;
    // Scrapers served at once. A newcomer beyond them closes the connection
    // that has gone longest without completing its request, so idle local
    // connections cannot starve the scrapes.
    static constexpr int kMaxClients = 8;
    // A request's header must have come by then; the answer's whole by the
    // second.
    static constexpr int kHeaderDeadlineMs = 2000;
    static constexpr int kClientTimeoutMs = 5000;
    // A port that cannot be listened on (busy at start) is tried again so often.
    static constexpr int kListenRetryMs = 5000;
    // Building the text takes at most this share of the time (per mille):
    // past it, scrapes wait (looked at again every kAnswerStepMs, never longer
    // than kMaxWaitMs after the last text) and are answered together with one
    // fresh text, so that a flood of scrapes cannot hold up the gateways on
    // the same loop.
    static constexpr std::int64_t kBuildSharePerMille = 50;
    static constexpr std::int64_t kMaxWaitMs = 1000;
    static constexpr int kAnswerStepMs = 2;

    CMetricsServer(platform::IEventLoop& loop, std::function<std::string()> body);
    ~CMetricsServer();
    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // Listens on 127.0.0.1:port (0: the system chooses); false when it cannot.
    bool Listen(std::uint16_t port);
    // The same on another local IPv4 address (host byte order).
    bool ListenAt(std::uint32_t address, std::uint16_t port);
    // Listens on the address and port, and while that fails tries again every
    // kListenRetryMs; the failure is said once, and so is the success (with
    // shownAddress in the URL).
    void ListenAndRetry(std::uint32_t address, std::uint16_t port, const std::string& shownAddress);
    int Port() const;
    int LastError() const;

  private:
    class Listener;
    class Client;
    void OnAccept();
    void Drop(Client* client);
    // A whole request waits for its text: answered now, or with the next
    // text built once building may take its share again.
    void Want(Client* client);
    void AnswerWaiting();

    platform::IEventLoop& loop_;
    std::function<std::string()> body_;
    CBuildShare share_{kBuildSharePerMille, kMaxWaitMs * 1000000};
    std::vector<Client*> waiting_;  // in the order they asked
    platform::IEventLoop::TimerId answerTimer_ = 0;
    std::unique_ptr<Listener> listener_;
    std::list<std::unique_ptr<Client>> clients_;
    std::list<std::unique_ptr<Client>> dropped_;  // destroyed from the loop
    platform::IEventLoop::TimerId sweepTimer_ = 0;
    platform::IEventLoop::TimerId listenRetryTimer_ = 0;
    bool listenFailureSaid_ = false;
};

// Starts the responder on the MetricsPort setting: nullptr when the text is
// empty (off). It listens on MetricsAddress ("": 127.0.0.1). The body is the
// server's series, the process series and `more` (other parts' series).
// Either outcome is said on stderr; a port that is busy is tried again
// (CMetricsServer::ListenAndRetry).
std::unique_ptr<CMetricsServer> StartMetrics(platform::IEventLoop& loop, CGatewayServer& server,
                                             const std::string& portText,
                                             const std::string& addressText = {},
                                             std::function<std::string()> more = {});

}  // namespace stowline
