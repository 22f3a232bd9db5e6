// stowline-gateway: connects simulated gateways to a Stowline server, sends
// RDataAuto frames and checks the WSetTime reply of every connection.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/day_file.h"
#include "platform/event_loop.h"
#include "platform/poll_wait.h"
#include "platform/process.h"
#include "platform/socket_calls.h"
#include "tools/gateway_sim/sim_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

const char kUsage[] =
    "usage: stowline-gateway [options] [HOST:]PORT\n"
    "Connects simulated gateways to a Stowline server, sends RDataAuto frames and\n"
    "checks the WSetTime reply of every connection.\n"
    "  -n, --gateways N      gateways, each on its own connection (default 1)\n"
    "      --id-prefix TEXT  gateway IDs: TEXT and the gateway number, 8 characters\n"
    "                        (default RTU: RTU00001, RTU00002, ...)\n"
    "      --first N         number of the first gateway (default 1)\n"
    "  -f, --frames N        frames per gateway, 0 for no limit (default 1)\n"
    "  -d, --duration S      stop sending after S seconds (default: no limit)\n"
    "  -r, --rate R          frames per second per gateway, 0 as fast as possible (default 1)\n"
    "      --records K       sensor records per frame, 1..8 (default 1)\n"
    "      --values V        values per record, 1..24 (default 2)\n"
    "      --value TEXT      every value is TEXT (default: frame number.value number)\n"
    "      --ms              time stamps in milliseconds (default: seconds)\n"
    "      --long-frames     allow frames over the server's 256-byte receive (by default\n"
    "                        options that would make one longer are refused)\n"
    "      --split N         write each frame in N pieces ...\n"
    "      --split-gap MS    ... MS milliseconds apart (default 20)\n"
    "      --batch N         N frames in each write (default 1)\n"
    "      --bad-checksum N  every N-th frame with a wrong checksum (1: all; default 0: none)\n"
    "      --reconnect S     close and reconnect each gateway every S seconds\n"
    "      --delay MS        wait MS milliseconds before the first connect\n"
    "      --ramp MS         spread the gateways' first connects over MS milliseconds\n"
    "                        (a burst of connects can overflow a server's backlog)\n"
    "      --replies MODE    required, optional or auto: required with at most six\n"
    "                        gateways, as the server answers only gateways it can show\n"
    "      --reply-timeout MS  wait for a reply (default 2000)\n"
    "  -q, --quiet           only the summary, no error lines\n"
    "Exit status: 0 when there were no errors, 1 on errors, 2 on a usage error.\n";

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    int gateways = 1;
    std::string idPrefix = "RTU";
    int first = 1;
    long long frames = 1;
    double duration = 0;
    double rate = 1;
    int records = 1;
    int values = 2;
    std::string value;
    bool ms = false;
    bool longFrames = false;
    int split = 1;
    int splitGap = 20;
    int batch = 1;
    int badEvery = 0;
    double reconnect = 0;
    int ramp = 0;
    int delay = 0;
    std::string replies = "auto";
    int replyTimeout = 2000;
    bool quiet = false;
};

struct Chunk {
    Clock::time_point due;
    std::string bytes;
    int framesEnded = 0;  // frames whose last byte is in this chunk
    bool startsFirstFrame = false;
};

struct Gateway {
    std::string id;
    int fd = -1;
    bool connecting = false;
    bool closingByUs = false;
    Clock::time_point connectAt;  // when to (re)connect
    Clock::time_point connectedAt;
    Clock::time_point nextFrame;
    bool firstFrameQueued = false;
    bool replyWaiting = false;  // first frame written, reply not yet complete
    bool replyReceived = false;
    Clock::time_point firstFrameSentAt;
    std::string inbound;
    std::deque<Chunk> out;
    std::size_t outOffset = 0;
    unsigned long long built = 0;  // frames built, across connections
    unsigned mCounter = 0;
    bool done = false;  // nothing more to send
};

// TCP's simultaneous open lets a socket on 127.0.0.1 connect to its own port.
namespace sockets = stowline::platform::sockets;
using stowline::platform::CAsyncSocket;
using stowline::platform::ErrorText;
using stowline::platform::IEventLoop;
using stowline::platform::PollEntry;

bool ConnectedToItself(int fd) {
    std::string localAddress, peerAddress;
    std::uint16_t localPort = 0, peerPort = 0;
    return sockets::LocalName(fd, localAddress, localPort) &&
           sockets::PeerName(fd, peerAddress, peerPort) && localPort == peerPort &&
           localAddress == peerAddress;
}

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

struct Stats {
    long long framesSent = 0;
    long long badSent = 0;
    long long bytesSent = 0;
    long long connections = 0;
    long long repliesOk = 0;
    long long repliesWrong = 0;
    long long repliesMissing = 0;
    long long errors = 0;
    std::vector<double> latencyMs;
};

class Simulator {
  public:
    Simulator(const Options& o) : o_(o) {
        requireReplies_ = o.replies == "required" || (o.replies == "auto" && o.gateways <= 6);
    }

    int Run();

  private:
    void Error(const Gateway& g, const std::string& what) {
        ++stats_.errors;
        if (!o_.quiet && stats_.errors <= 20) {
            std::fprintf(stderr, "stowline-gateway: %s: %s\n", g.id.c_str(), what.c_str());
        }
    }
    void StartConnect(Gateway& g, Clock::time_point now);
    void CloseConnection(Gateway& g, Clock::time_point now, bool reconnect);
    void Produce(Gateway& g, Clock::time_point now);
    void Flush(Gateway& g, Clock::time_point now);
    void ReadFrom(Gateway& g, Clock::time_point now);
    void CheckReplyTimeout(Gateway& g, Clock::time_point now);
    void SettleConnections();
    bool Sending(Clock::time_point now) const {
        return !g_stop && (o_.duration <= 0 || now - start_ < duration<double>(o_.duration));
    }

    Options o_;
    bool requireReplies_;
    std::vector<Gateway> gws_;
    std::string address_;  // dotted decimal
    Clock::time_point start_;
    Stats stats_;
};

void Simulator::StartConnect(Gateway& g, Clock::time_point now) {
    int err = 0;
    g.fd = sockets::OpenForConnect(err);
    if (g.fd >= 0) {
        sockets::SetNoDelay(g.fd);
    }
    g.inbound.clear();
    g.out.clear();
    g.outOffset = 0;
    g.firstFrameQueued = false;
    g.replyWaiting = false;
    g.replyReceived = false;
    g.closingByUs = false;
    if (g.fd < 0 ||
        !sockets::StartConnect(g.fd, address_.c_str(), static_cast<std::uint16_t>(o_.port), err)) {
        Error(g, "connect: " + ErrorText(err));
        CloseConnection(g, now, o_.reconnect > 0);
        return;
    }
    g.connecting = true;
}

void Simulator::CloseConnection(Gateway& g, Clock::time_point now, bool reconnect) {
    if (g.fd >= 0) {
        sockets::CloseStream(g.fd);
        g.fd = -1;
    }
    g.connecting = false;
    if (g.replyWaiting) {
        g.replyWaiting = false;
        if (requireReplies_) {
            Error(g, "connection closed before the reply came");
        } else {
            ++stats_.repliesMissing;
        }
    }
    if (reconnect && !g.done) {
        g.connectAt = now + (g.closingByUs ? milliseconds(0) : milliseconds(1000));
    } else {
        g.done = true;
    }
}

void Simulator::Produce(Gateway& g, Clock::time_point now) {
    if (g.done || g.fd < 0 || g.connecting) {
        return;
    }
    if (o_.rate > 0 ? now < g.nextFrame : !g.out.empty()) {
        return;
    }
    std::string write;
    int framesInWrite = 0;
    for (int b = 0; b < o_.batch; ++b) {
        if ((o_.frames > 0 && static_cast<long long>(g.built) >= o_.frames) || !Sending(now)) {
            break;
        }
        ++g.built;
        g.mCounter = g.mCounter % 99 + 1;
        auto wall = std::chrono::system_clock::now().time_since_epoch();
        long long stamp = o_.ms ? std::chrono::duration_cast<milliseconds>(wall).count()
                                : std::chrono::duration_cast<std::chrono::seconds>(wall).count();
        bool bad = o_.badEvery > 0 && g.built % static_cast<unsigned long long>(o_.badEvery) == 0;
        std::string body = stowline::sim::DataBody(stamp, o_.records, o_.values, g.built, o_.value);
        write += stowline::sim::GatewayFrame(g.id, 0x31, g.mCounter,
                                             static_cast<unsigned>(g.built % 1000), body, bad);
        stats_.badSent += bad ? 1 : 0;
        ++framesInWrite;
    }
    if (framesInWrite == 0) {
        g.done = true;
        return;
    }
    bool first = !g.firstFrameQueued;
    g.firstFrameQueued = true;
    int pieces = std::max(1, std::min<int>(o_.split, static_cast<int>(write.size())));
    std::size_t size = write.size() / pieces;
    for (int p = 0; p < pieces; ++p) {
        Chunk c;
        c.due = now + milliseconds(static_cast<long long>(o_.splitGap) * p);
        std::size_t from = size * p;
        c.bytes = write.substr(from, p == pieces - 1 ? std::string::npos : size);
        c.startsFirstFrame = first && p == 0;
        if (p == pieces - 1) {
            c.framesEnded = framesInWrite;
        }
        g.out.push_back(std::move(c));
    }
    if (o_.rate > 0) {
        g.nextFrame += std::chrono::duration_cast<Clock::duration>(duration<double>(1.0 / o_.rate));
    }
}

void Simulator::Flush(Gateway& g, Clock::time_point now) {
    while (g.fd >= 0 && !g.connecting && !g.out.empty() && g.out.front().due <= now) {
        Chunk& c = g.out.front();
        int err = 0;
        const int n = sockets::Send(g.fd, c.bytes.data() + g.outOffset,
                                    static_cast<int>(c.bytes.size() - g.outOffset), 0, err);
        if (n < 0) {
            if (CAsyncSocket::WouldBlock(err)) {
                return;
            }
            Error(g, "send: " + ErrorText(err));
            CloseConnection(g, now, o_.reconnect > 0);
            return;
        }
        stats_.bytesSent += n;
        if (c.startsFirstFrame && g.outOffset == 0) {
            // The server answers on its first receive, which may be the
            // first piece of a split frame: latency counts from here.
            g.replyWaiting = !g.replyReceived;
            g.firstFrameSentAt = Clock::now();
        }
        g.outOffset += static_cast<std::size_t>(n);
        if (g.outOffset < c.bytes.size()) {
            return;
        }
        stats_.framesSent += c.framesEnded;
        g.out.pop_front();
        g.outOffset = 0;
    }
}

void Simulator::ReadFrom(Gateway& g, Clock::time_point now) {
    char buf[512];
    for (;;) {
        int err = 0;
        const int n = sockets::Receive(g.fd, buf, sizeof buf, 0, err);
        if (n > 0) {
            std::size_t before = g.inbound.size();
            g.inbound.append(buf, static_cast<std::size_t>(n));
            if (before < 29 && g.inbound.size() >= 29) {
                if (!g.firstFrameQueued) {
                    Error(g, "bytes from the server before the first frame");
                }
                auto at = Clock::now();
                long long wall = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
                std::string bad =
                    stowline::sim::CheckTimeSyncReply(g.inbound.substr(0, 29), g.id, wall);
                if (bad.empty()) {
                    ++stats_.repliesOk;
                    if (g.replyWaiting) {
                        stats_.latencyMs.push_back(
                            duration<double, std::milli>(at - g.firstFrameSentAt).count());
                    }
                } else {
                    ++stats_.repliesWrong;
                    Error(g, bad);
                }
                g.replyWaiting = false;
                g.replyReceived = true;
            }
            if (g.inbound.size() > 29 && before <= 29) {
                Error(g, "more than one reply, or more than 29 bytes, on one connection");
            }
            continue;
        }
        if (n == 0 || !CAsyncSocket::WouldBlock(err)) {
            Error(g, n == 0 ? "the server closed the connection" : "receive: " + ErrorText(err));
            CloseConnection(g, now, o_.reconnect > 0);
        }
        return;
    }
}

void Simulator::SettleConnections() {
    // A connection the server never took (its queue overflowed) is reset only
    // once data arrives for it, often after the last send: wait a moment for
    // such resets, so that their frames count as errors, not as delivered.
    const Clock::time_point until = Clock::now() + milliseconds(300);
    for (;;) {
        std::vector<PollEntry> fds;
        std::vector<std::size_t> owners;
        for (std::size_t i = 0; i < gws_.size(); ++i) {
            if (gws_[i].fd >= 0 && !gws_[i].connecting) {
                fds.push_back(PollEntry{gws_[i].fd, IEventLoop::kReadable, 0});
                owners.push_back(i);
            }
        }
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (fds.empty() || left <= 0) {
            return;
        }
        if (stowline::platform::WaitForReady(fds, static_cast<int>(left)) <= 0) {
            return;
        }
        const Clock::time_point now = Clock::now();
        for (std::size_t k = 0; k < fds.size(); ++k) {
            Gateway& g = gws_[owners[k]];
            if (fds[k].ready != 0 && g.fd == fds[k].fd) {
                const std::size_t before = g.inbound.size();
                ReadFrom(g, now);
                if (g.fd >= 0 && g.inbound.size() == before) {
                    return;  // nothing but readiness without data: done
                }
            }
        }
    }
}

void Simulator::CheckReplyTimeout(Gateway& g, Clock::time_point now) {
    if (g.replyWaiting && now - g.firstFrameSentAt > milliseconds(o_.replyTimeout)) {
        g.replyWaiting = false;
        if (requireReplies_) {
            Error(g, "no reply within " + std::to_string(o_.replyTimeout) + " ms");
        } else {
            ++stats_.repliesMissing;
        }
    }
}

int Simulator::Run() {
    if (!sockets::ResolveIPv4(o_.host, address_)) {
        std::fprintf(stderr, "stowline-gateway: unknown host %s\n", o_.host.c_str());
        return 2;
    }
    start_ = Clock::now();
    gws_.resize(static_cast<std::size_t>(o_.gateways));
    for (int i = 0; i < o_.gateways; ++i) {
        Gateway& g = gws_[static_cast<std::size_t>(i)];
        std::string num = std::to_string(o_.first + i);
        std::string prefix = o_.idPrefix.substr(0, 8);
        if (prefix.size() + num.size() < 8) {
            num.insert(0, 8 - prefix.size() - num.size(), '0');
        }
        g.id = (prefix + num).substr(0, 8);
        g.connectAt =
            start_ + milliseconds(o_.delay) +
            milliseconds(o_.gateways > 1 ? static_cast<long long>(o_.ramp) * i / (o_.gateways - 1)
                                         : 0);
        // Spread the gateways' frames over one period, as independent gateways are.
        double offset = o_.rate > 0 ? (1.0 / o_.rate) * i / o_.gateways : 0.0;
        g.nextFrame =
            start_ + std::chrono::duration_cast<Clock::duration>(duration<double>(offset));
    }
    std::vector<PollEntry> fds;
    std::vector<std::size_t> owners;
    for (;;) {
        auto now = Clock::now();
        bool active = false;
        for (Gateway& g : gws_) {
            if (g.fd < 0 && !g.done) {
                if (!Sending(now)) {
                    g.done = true;
                } else if (now >= g.connectAt) {
                    StartConnect(g, now);
                }
            }
            if (g.fd >= 0 && !g.connecting && o_.reconnect > 0 && !g.replyWaiting &&
                g.out.empty() && now - g.connectedAt >= duration<double>(o_.reconnect) &&
                Sending(now)) {
                g.closingByUs = true;
                CloseConnection(g, now, true);
                StartConnect(g, now);
            }
            Produce(g, now);
            Flush(g, now);
            CheckReplyTimeout(g, now);
            if (g.fd >= 0 && (g.done && g.out.empty() && !g.replyWaiting)) {
                g.closingByUs = true;
                CloseConnection(g, now, false);
            }
            active |= !g.done || g.fd >= 0;
        }
        if (!active) {
            break;
        }
        // Sleep until the next thing due, or until a socket is ready.
        auto next = now + milliseconds(50);
        fds.clear();
        owners.clear();
        for (std::size_t i = 0; i < gws_.size(); ++i) {
            Gateway& g = gws_[i];
            if (g.fd < 0) {
                if (!g.done) {
                    next = std::min(next, g.connectAt);
                }
                continue;
            }
            unsigned ev = IEventLoop::kReadable;
            if (g.connecting) {
                ev = IEventLoop::kWritable;
            } else if (!g.out.empty()) {
                if (g.out.front().due <= now) {
                    ev |= IEventLoop::kWritable;
                } else {
                    next = std::min(next, g.out.front().due);
                }
            } else if (!g.done) {
                next = std::min(next, o_.rate > 0 ? g.nextFrame : now);
            }
            fds.push_back(PollEntry{g.fd, ev, 0});
            owners.push_back(i);
        }
        auto waitMs = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
        // Below a millisecond the pacing would be lost to rounding: spin poll at 0.
        int wait = static_cast<int>(std::max<long long>(0, waitMs));
        const int n = stowline::platform::WaitForReady(fds, wait);
        now = Clock::now();
        for (std::size_t k = 0; k < fds.size() && n > 0; ++k) {
            if (fds[k].ready == 0) {
                continue;
            }
            Gateway& g = gws_[owners[k]];
            if (g.fd != fds[k].fd) {
                continue;
            }
            if (g.connecting) {
                const int err = sockets::ConnectResult(g.fd);
                if (err != 0) {
                    Error(g, "connect: " + ErrorText(err));
                    CloseConnection(g, now, o_.reconnect > 0);
                    continue;
                }
                if (ConnectedToItself(g.fd)) {
                    // Nothing listened, and the system gave this socket the
                    // server's port as its own: it would take its own frames
                    // as the reply. Reset, not closed, so that no TIME_WAIT
                    // keeps the server from the port for another minute.
                    Error(g, "connect: connected to itself (nothing listens on port " +
                                 std::to_string(o_.port) + ")");
                    sockets::ResetOnClose(g.fd);
                    CloseConnection(g, now, o_.reconnect > 0);
                    continue;
                }
                g.connecting = false;
                g.connectedAt = now;
                ++stats_.connections;
                if (o_.rate > 0 && g.nextFrame < now) {
                    g.nextFrame = now;  // a new connection starts with a frame
                }
                continue;
            }
            if (fds[k].ready & IEventLoop::kReadable) {
                ReadFrom(g, now);
            }
            if (g.fd >= 0 && (fds[k].ready & IEventLoop::kWritable)) {
                Flush(g, now);
            }
        }
    }
    double elapsed = duration<double>(Clock::now() - start_).count();
    SettleConnections();
    std::sort(stats_.latencyMs.begin(), stats_.latencyMs.end());
    auto pct = [&](double p) {
        if (stats_.latencyMs.empty()) {
            return 0.0;
        }
        std::size_t i = static_cast<std::size_t>(p * (stats_.latencyMs.size() - 1) + 0.5);
        return stats_.latencyMs[i];
    };
    std::printf(
        "gateways %d, connections %lld, frames sent %lld (%lld with a bad checksum), "
        "%.2f s, %.1f frames/s\n",
        o_.gateways, stats_.connections, stats_.framesSent, stats_.badSent, elapsed,
        elapsed > 0 ? stats_.framesSent / elapsed : 0.0);
    std::printf("replies checked %lld, wrong %lld, not received %lld (%s)\n",
                stats_.repliesOk + stats_.repliesWrong, stats_.repliesWrong, stats_.repliesMissing,
                requireReplies_ ? "required" : "optional");
    std::printf("reply latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", pct(0.50), pct(0.99),
                stats_.latencyMs.empty() ? 0.0 : stats_.latencyMs.back());
    std::printf("errors %lld\n", stats_.errors);
    return stats_.errors == 0 ? 0 : 1;
}

bool ParseInt(const char* s, long long lo, long long hi, long long& out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

bool ParseDouble(const char* s, double lo, double& out) {
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || *end != '\0' || !(v >= lo)) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

// The server's receive area, the bytes of a frame around its body (header,
// checksum, EOF), and the frame number taken as the last of a run without a
// limit.
constexpr std::size_t kServerReceive = 256;
constexpr std::size_t kFrameOverhead = 21;
constexpr unsigned long long kFramesWithoutLimit = 10000000;

int main(int argc, char** argv) {
    Options o;
    std::string target;
    auto fail = [](const std::string& what) {
        std::fprintf(stderr, "stowline-gateway: %s\n%s", what.c_str(), kUsage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long n = 0;
        double d = 0;
        const char* v = nullptr;
        auto intOpt = [&](long long lo, long long hi) {
            v = value();
            return v != nullptr && ParseInt(v, lo, hi, n);
        };
        auto dblOpt = [&](double lo) {
            v = value();
            return v != nullptr && ParseDouble(v, lo, d);
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-n" || a == "--gateways") {
            if (!intOpt(1, 10000))
                return fail("bad " + a);
            o.gateways = static_cast<int>(n);
        } else if (a == "--id-prefix") {
            v = value();
            if (v == nullptr || std::strlen(v) > 8)
                return fail("bad " + a);
            o.idPrefix = v;
        } else if (a == "--first") {
            if (!intOpt(0, 99999999))
                return fail("bad " + a);
            o.first = static_cast<int>(n);
        } else if (a == "-f" || a == "--frames") {
            if (!intOpt(0, 1LL << 50))
                return fail("bad " + a);
            o.frames = n;
        } else if (a == "-d" || a == "--duration") {
            if (!dblOpt(0))
                return fail("bad " + a);
            o.duration = d;
        } else if (a == "-r" || a == "--rate") {
            if (!dblOpt(0))
                return fail("bad " + a);
            o.rate = d;
        } else if (a == "--records") {
            if (!intOpt(1, 8))
                return fail("bad " + a);
            o.records = static_cast<int>(n);
        } else if (a == "--values") {
            if (!intOpt(1, 24))
                return fail("bad " + a);
            o.values = static_cast<int>(n);
        } else if (a == "--value") {
            v = value();
            if (v == nullptr || std::strpbrk(v, ",\t") != nullptr)
                return fail("bad " + a);
            o.value = v;
        } else if (a == "--ms") {
            o.ms = true;
        } else if (a == "--split") {
            if (!intOpt(1, 256))
                return fail("bad " + a);
            o.split = static_cast<int>(n);
        } else if (a == "--split-gap") {
            if (!intOpt(0, 60000))
                return fail("bad " + a);
            o.splitGap = static_cast<int>(n);
        } else if (a == "--long-frames") {
            o.longFrames = true;
        } else if (a == "--batch") {
            if (!intOpt(1, 1000))
                return fail("bad " + a);
            o.batch = static_cast<int>(n);
        } else if (a == "--bad-checksum") {
            if (!intOpt(0, 1LL << 40))
                return fail("bad " + a);
            o.badEvery = static_cast<int>(n);
        } else if (a == "--reconnect") {
            if (!dblOpt(0))
                return fail("bad " + a);
            o.reconnect = d;
        } else if (a == "--delay") {
            if (!intOpt(0, 3600000))
                return fail("bad " + a);
            o.delay = static_cast<int>(n);
        } else if (a == "--ramp") {
            if (!intOpt(0, 3600000))
                return fail("bad " + a);
            o.ramp = static_cast<int>(n);
        } else if (a == "--replies") {
            v = value();
            if (v == nullptr)
                return fail("bad " + a);
            o.replies = v;
            if (o.replies != "required" && o.replies != "optional" && o.replies != "auto") {
                return fail("bad " + a);
            }
        } else if (a == "--reply-timeout") {
            if (!intOpt(1, 600000))
                return fail("bad " + a);
            o.replyTimeout = static_cast<int>(n);
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else if (target.empty()) {
            target = a;
        } else {
            return fail("more than one HOST:PORT");
        }
    }
    if (target.empty()) {
        return fail("no PORT given");
    }
    std::string portText = target;
    if (auto colon = target.rfind(':'); colon != std::string::npos) {
        o.host = target.substr(0, colon);
        portText = target.substr(colon + 1);
    }
    long long port = 0;
    if (!ParseInt(portText.c_str(), 1, 65535, port)) {
        return fail("bad port \"" + portText + "\"");
    }
    o.port = static_cast<int>(port);
    // The server reads a frame in one receive of at most 256 bytes. Values
    // grow with the frame number: the last frame sent (or the ten millionth
    // of a run without a limit) is the longest.
    const unsigned long long lastFrame =
        o.frames > 0 ? static_cast<unsigned long long>(o.frames) : kFramesWithoutLimit;
    const std::size_t frameSize =
        stowline::sim::DataBody(1700000000000LL, o.records, o.values, lastFrame, o.value).size() +
        kFrameOverhead;
    if (frameSize > kServerReceive) {
        const std::string what = "frames of up to " + std::to_string(frameSize) +
                                 " bytes exceed the server's " + std::to_string(kServerReceive) +
                                 "-byte receive";
        if (!o.longFrames) {
            return fail(what +
                        ": use fewer --records or --values, a shorter --value, or "
                        "--long-frames");
        }
        if (!o.quiet) {
            std::fprintf(stderr, "stowline-gateway: warning: %s (--long-frames)\n", what.c_str());
        }
    }
    // Without --frames or --duration the run ends on Ctrl-C.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    stowline::platform::IgnoreBrokenPipes();
    Simulator sim(o);
    return sim.Run();
}
