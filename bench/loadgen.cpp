// bench_loadgen: the load of the server bench. N gateway connections on
// loopback, several threads, frames built once and patched (stamp and
// checksum) for each send, so that the generator is never what limits the
// rate. It pushes frames back to back (--rate 0) or at a fixed total rate,
// times the WSetTime reply of every connection it opens while the load runs,
// waits until the server has written every line, and checks the CSV tree line
// by line. The replies to the reconnecting gateways' first connections, made
// in the burst of all N before the load starts, are timed apart (startup_*):
// they wait behind the other connections of the burst, not behind the load.
//
// usage: bench_loadgen --port P [-n N] [--threads T] [--frame 56|256] [--rate R [--tick MS]]
//        [--duration S] [--reconnectors K --reconnect S] [--watch DIR [--check]]
//        [--by-sensor] [--cpu-pid PID] [--reply-log FILE]
//        [--burst B] [--sources K] [--rss-pid PID]
// --burst: with --rate, B of the steady connections push back to back beside
// the paced ones (the rate is shared by the others). --sources: the
// connections come from 127.0.0.2 ... 127.0.0.(K+1), for more connections than
// one source address has ephemeral ports. --rss-pid: the server's VmRSS before
// the first connection and once all are open (rss_*_kb).
// --reply-log appends the reply time (ms) of every reconnect, a line each, so
// that runs can be pooled.
// Prints one line: RESULT key=value ...
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_frames.h"

namespace {

using namespace stowline::bench;
using Clock = std::chrono::steady_clock;

constexpr int kLabelCount = 6;  // the server answers only gateways it can show
constexpr std::size_t kFillBytes = 16384;
constexpr int kReplySize = 29;
constexpr std::chrono::seconds kReplyTimeout{5};
// The server is taken to be done once its CSV tree has not grown for this long:
// long enough that a loaded machine's pause is not counted as lines lost.
constexpr double kQuietSeconds = 10;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Options {
    int port = 0;
    int connections = 1;
    int threads = 4;
    int frameSize = 56;
    double rate = 0;  // total frames per second, 0: back to back
    int tickMs = 1;   // paced: the frames due are written every tickMs
    double duration = 5;
    int reconnectors = 0;
    double reconnect = 0.5;
    std::string watch;
    bool check = false;
    bool bySensor = false;
    int cpuPid = 0;
    std::string replyLog;
    int burst = 0;
    int sources = 0;
    int rssPid = 0;
};

struct Conn {
    int fd = -1;
    int sender = 0;
    std::string id;
    bool reconnector = false;
    bool burst = false;  // back to back beside paced connections
    bool connecting = false;
    long long seq = 0;  // frames queued so far, across its connections
    std::string out;
    std::size_t off = 0;
    // The first frame of the current connection: its reply is timed.
    bool replyWanted = false;
    bool reconnected = false;  // the current connection was opened while the load ran
    bool firstFrameWritten = false;
    std::size_t firstFrameEnd = 0;  // offset in out where it ends
    Clock::time_point firstFrameAt;
    std::string inbound;
    Clock::time_point nextReconnect;
};

struct Shared {
    Options opt;
    FrameShape shape;
    std::vector<FrameTemplate> templates;  // one per gateway number - 1
    std::atomic<bool> stop{false};
    Clock::time_point start;
    std::mutex mu;
    std::vector<double> latenciesMs;         // reconnects, while the load runs
    std::vector<double> startupLatenciesMs;  // first connections, in the burst before it
    long long missingReplies = 0;
    long long wrongReplies = 0;
    long long reconnects = 0;
    long long errors = 0;
};

int GatewayNumber(const Options& o, int sender) {
    const int steady = o.connections - o.reconnectors;
    return sender < steady ? sender + 1 : sender - steady + 1;
}

// sources > 0: from 127.0.0.(2 + sender % sources), the port chosen at connect.
int OpenSocket(int port, bool blocking, int sources = 0, int sender = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    if (sources > 0) {
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr =
            htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(sender % sources));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Little in flight: the end of a run does not wait for megabytes to drain.
    int buf = 32768;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each sender's stamps: 10,000,000 of them, fewer when that many senders would
// not fit the stamp's ten digits.
long long gStampsPerSender = kStampsPerSender;

long long StampOf(int sender, long long seq) {
    return kStampBase + sender * gStampsPerSender + seq;
}

void Queue(Shared& sh, Conn& c, long long frames) {
    if (c.off == c.out.size()) {
        c.out.clear();
        c.off = 0;
        c.firstFrameEnd = 0;
    }
    const FrameTemplate& t = sh.templates[GatewayNumber(sh.opt, c.sender) - 1];
    for (long long i = 0; i < frames; ++i) {
        t.AppendTo(c.out, StampOf(c.sender, c.seq++));
    }
}

// Writes what is queued; false when the connection broke.
bool Flush(Shared& sh, Conn& c) {
    while (c.off < c.out.size()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.off, c.out.size() - c.off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return true;
            }
            std::lock_guard lock(sh.mu);
            ++sh.errors;
            return false;
        }
        c.off += static_cast<std::size_t>(n);
        if (c.replyWanted && !c.firstFrameWritten && c.off >= c.firstFrameEnd) {
            c.firstFrameWritten = true;
            c.firstFrameAt = Clock::now();
        }
    }
    return true;
}

void ReadReply(Shared& sh, Conn& c) {
    char buf[512];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            return;
        }
        c.inbound.append(buf, static_cast<std::size_t>(n));
        if (c.replyWanted && c.inbound.size() >= kReplySize) {
            const double ms = Seconds(c.firstFrameAt, Clock::now()) * 1000.0;
            const std::string problem = stowline::sim::CheckTimeSyncReply(
                c.inbound.substr(0, kReplySize), c.id, std::time(nullptr));
            std::lock_guard lock(sh.mu);
            if (!problem.empty() || !c.firstFrameWritten) {
                ++sh.wrongReplies;
            } else {
                (c.reconnected ? sh.latenciesMs : sh.startupLatenciesMs).push_back(ms);
            }
            c.replyWanted = false;
            c.inbound.erase(0, kReplySize);
        }
    }
}

// The connection's first frame opens the queue, so its reply can be timed.
// Frames the last connection did not send in full follow it.
void StartConnection(Shared& sh, Conn& c, bool wantReply) {
    const std::size_t frame = sh.templates[0].Size();
    const std::string unsent = c.out.substr(std::min(c.out.size(), c.off - c.off % frame));
    c.out.clear();
    c.off = 0;
    c.inbound.clear();
    c.replyWanted = wantReply;
    c.firstFrameWritten = false;
    Queue(sh, c, 1);
    c.firstFrameEnd = c.out.size();
    c.out += unsent;
}

void Worker(Shared& sh, std::vector<Conn*> conns) {
    const Options& o = sh.opt;
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    const bool paced = o.rate > 0;
    const double perConn = paced ? o.rate / (o.connections - o.burst) : 0;
    // The paced connections' frames are spread over their period, not sent at one tick.
    auto phase = [&](const Conn& c) { return static_cast<double>(c.sender) / o.connections; };
    auto eventsOf = [&](const Conn& c) -> unsigned {
        return paced && !c.burst ? EPOLLIN : EPOLLIN | EPOLLOUT;
    };
    auto lastScan = Clock::time_point{};
    for (std::size_t i = 0; i < conns.size(); ++i) {
        epoll_event ev{eventsOf(*conns[i]), {.u64 = i}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[i]->fd, &ev);
    }
    const long long firstSeq = 1;  // frame 0 went out while connecting
    const FrameTemplate& any = sh.templates[0];
    const long long fillFrames = std::max<long long>(1, kFillBytes / any.Size());
    std::vector<epoll_event> ready(conns.size() + 1);

    auto reconnect = [&](std::size_t i, Conn& c) {
        if (c.fd >= 0) {
            ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
        }
        c.fd = OpenSocket(o.port, false, o.sources, c.sender);
        c.reconnected = true;
        c.connecting = true;
        epoll_event ev{EPOLLOUT, {.u64 = i}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        std::lock_guard lock(sh.mu);
        ++sh.reconnects;
    };
    // A connect under way has ended: on success the connection starts with its
    // first frame, on failure it is tried again.
    auto connected = [&](std::size_t i, Conn& c) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        c.connecting = false;
        if (err != 0) {
            reconnect(i, c);
            return false;
        }
        epoll_event ev{eventsOf(c), {.u64 = i}};
        ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        StartConnection(sh, c, true);
        return true;
    };
    // A connection the server closed: a reconnecting gateway comes back at
    // once, a steady one is gone (and counted as an error).
    auto flush = [&](std::size_t i, Conn& c) {
        if (Flush(sh, c)) {
            return;
        }
        if (c.reconnector && !sh.stop.load(std::memory_order_relaxed)) {
            if (c.replyWanted) {
                std::lock_guard lock(sh.mu);
                ++sh.missingReplies;
            }
            reconnect(i, c);
            return;
        }
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
        c.replyWanted = false;
        c.off = c.out.size();
    };

    while (!sh.stop.load(std::memory_order_relaxed)) {
        const auto now = Clock::now();
        // Beside back-to-back connections the loop turns often: the scans over
        // every connection run once a tick.
        const bool scan = now - lastScan >= std::chrono::milliseconds(o.tickMs);
        if (scan) {
            lastScan = now;
        }
        if (paced && scan) {
            const double elapsed = Seconds(sh.start, now);
            for (std::size_t i = 0; i < conns.size(); ++i) {
                Conn& c = *conns[i];
                if (c.connecting || c.fd < 0 || c.burst) {
                    continue;
                }
                const long long due =
                    static_cast<long long>(perConn * elapsed + phase(c)) + firstSeq - c.seq;
                if (due > 0 && c.off == c.out.size()) {
                    Queue(sh, c, std::min(due, fillFrames));
                }
                flush(i, c);
            }
        }
        for (std::size_t i = 0; scan && i < conns.size(); ++i) {
            Conn& c = *conns[i];
            // A reconnect waits for the reply, or gives up on it after kReplyTimeout.
            const bool replyDue =
                c.replyWanted && !(c.firstFrameWritten && now - c.firstFrameAt > kReplyTimeout);
            if (c.reconnector && !c.connecting && now >= c.nextReconnect && c.off == c.out.size() &&
                !replyDue) {
                if (c.replyWanted) {
                    std::lock_guard lock(sh.mu);
                    ++sh.missingReplies;
                }
                reconnect(i, c);
                c.nextReconnect = now + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(o.reconnect));
            }
        }
        int n =
            ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), paced ? o.tickMs : 10);
        for (int k = 0; k < n; ++k) {
            const std::size_t i = ready[k].data.u64;
            Conn& c = *conns[i];
            if (c.connecting) {
                if (connected(i, c)) {
                    flush(i, c);
                }
                continue;
            }
            if (ready[k].events & EPOLLIN) {
                ReadReply(sh, c);
            }
            if ((!paced || c.burst) && (ready[k].events & EPOLLOUT)) {
                if (c.off == c.out.size()) {
                    Queue(sh, c, fillFrames);
                }
                flush(i, c);
            }
        }
    }
    // Everything queued goes out, ending on a frame boundary.
    for (;;) {
        bool pending = false;
        for (std::size_t i = 0; i < conns.size(); ++i) {
            Conn& c = *conns[i];
            if (c.connecting && c.fd >= 0) {
                // Unsent frames wait for the connection under way.
                pollfd p{c.fd, POLLOUT, 0};
                if (::poll(&p, 1, 0) > 0) {
                    connected(i, c);
                }
                pending = true;
            } else if (c.fd >= 0) {
                flush(i, c);
                ReadReply(sh, c);
                pending |= c.fd >= 0 && c.off < c.out.size();
            }
        }
        if (!pending) {
            break;
        }
        ::usleep(200);
    }
    ::close(ep);
}

void WalkCsv(const std::string& dir, const std::function<void(const std::string&)>& fn) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR) {
            WalkCsv(path, fn);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) {
            fn(path);
        }
    }
    ::closedir(d);
}

long long TreeBytes(const std::string& dir) {
    long long total = 0;
    WalkCsv(dir, [&](const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            total += st.st_size;
        }
    });
    return total;
}

long long ResidentKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atoll(line.c_str() + 6);
        }
    }
    return -1;
}

// Every connection is a descriptor here.
void RaiseFileLimit(int connections) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const rlim_t want = static_cast<rlim_t>(connections) + 256;
    if (lim.rlim_cur < want) {
        lim.rlim_cur = want;
        lim.rlim_max = std::max(lim.rlim_max, want);
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            std::fprintf(stderr, "bench_loadgen: cannot open %d connections\n", connections);
        }
    }
}

long long CpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Fields after the command: state is field 3, utime 14, stime 15.
    std::vector<std::string> f;
    std::size_t at = close + 2;
    while (at < text.size() && f.size() < 13) {
        std::size_t sp = text.find(' ', at);
        f.push_back(text.substr(at, sp - at));
        at = sp + 1;
    }
    return f.size() == 13 ? std::atoll(f[11].c_str()) + std::atoll(f[12].c_str()) : -1;
}

struct CheckResult {
    long long lines = 0;
    long long lost = 0;
    long long duplicated = 0;
    long long invented = 0;
};

// Every line must be one that a frame sent produced, in the file that its
// gateway (and, per sensor, its sensor) selects, and appear exactly once.
CheckResult Check(const Shared& sh, const std::vector<long long>& sent) {
    const Options& o = sh.opt;
    const std::size_t readings = sh.shape.readings.size();
    std::map<std::string, std::size_t> keyIndex;
    for (std::size_t r = 0; r < readings; ++r) {
        keyIndex[sh.shape.readings[r].key] = r;
    }
    std::vector<std::vector<bool>> seen(sent.size());
    long long expected = 0;
    for (std::size_t s = 0; s < sent.size(); ++s) {
        seen[s].assign(static_cast<std::size_t>(sent[s]) * readings, false);
        expected += sent[s] * static_cast<long long>(readings);
    }
    CheckResult res;
    WalkCsv(o.watch, [&](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string file = path.substr(path.rfind('/') + 1);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find("\r\n", at);
            const bool torn = end == std::string::npos;
            const std::string line = text.substr(at, torn ? std::string::npos : end - at);
            at = torn ? text.size() : end + 2;
            ++res.lines;
            // ID_KEY,MILLIS,VALUE
            const std::size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
            if (torn || line.size() < 10 || line[8] != '_' || c1 == std::string::npos ||
                c2 == std::string::npos) {
                ++res.invented;
                continue;
            }
            const std::string id = line.substr(0, 8);
            const auto key = keyIndex.find(line.substr(9, c1 - 9));
            const long long ms = std::atoll(line.c_str() + c1 + 1);
            const long long rel = ms / 1000 - kStampBase;
            const long long sender = rel / gStampsPerSender, seq = rel % gStampsPerSender;
            if (key == keyIndex.end() || ms % 1000 != 0 || rel < 0 || sender >= o.connections ||
                seq >= sent[static_cast<std::size_t>(sender)] ||
                id != GatewayIdOf(GatewayNumber(o, static_cast<int>(sender))) ||
                line.substr(c2 + 1) != sh.shape.readings[key->second].value) {
                ++res.invented;
                continue;
            }
            std::string wantFile = "_" + id;
            if (o.bySensor) {
                const std::string& k = sh.shape.readings[key->second].key;
                wantFile += "_" + std::to_string(k[0] - 'A' + 1) + k.substr(1);
            }
            wantFile += ".csv";
            if (file.size() < wantFile.size() ||
                file.compare(file.size() - wantFile.size(), wantFile.size(), wantFile) != 0) {
                ++res.invented;  // a right line in the wrong file
                continue;
            }
            auto bit = seen[static_cast<std::size_t>(sender)]
                           [static_cast<std::size_t>(seq) * readings + key->second];
            if (bit) {
                ++res.duplicated;
            } else {
                bit = true;
            }
        }
    });
    res.lost = expected - (res.lines - res.invented - res.duplicated);
    return res;
}

long long CsvBytesPerFrame(const FrameShape& shape) {
    long long bytes = 0;
    for (const Reading& r : shape.readings) {
        bytes += 8 + 1 + static_cast<long long>(r.key.size()) + 1 + 13 + 1 +
                 static_cast<long long>(r.value.size()) + 2;
    }
    return bytes;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    const std::pair<const char*, int*> ints[] = {{"--port", &o.port},
                                                 {"-n", &o.connections},
                                                 {"--threads", &o.threads},
                                                 {"--frame", &o.frameSize},
                                                 {"--reconnectors", &o.reconnectors},
                                                 {"--tick", &o.tickMs},
                                                 {"--cpu-pid", &o.cpuPid}};
    const std::pair<const char*, double*> reals[] = {
        {"--rate", &o.rate}, {"--duration", &o.duration}, {"--reconnect", &o.reconnect}};
    const std::pair<const char*, bool*> flags[] = {{"--check", &o.check},
                                                   {"--by-sensor", &o.bySensor}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "0";
        bool known = false;
        for (const auto& [name, field] : ints) {
            if (a == name) {
                *field = std::atoi(value);
                known = true;
            }
        }
        for (const auto& [name, field] : reals) {
            if (a == name) {
                *field = std::atof(value);
                known = true;
            }
        }
        if (a == "--watch") {
            o.watch = value;
            known = true;
        }
        if (a == "--burst" || a == "--sources" || a == "--rss-pid") {
            *(a == "--burst"     ? &o.burst
              : a == "--sources" ? &o.sources
                                 : &o.rssPid) = std::atoi(value);
            known = true;
        }
        if (a == "--reply-log") {
            o.replyLog = value;
            known = true;
        }
        if (known) {
            ++i;  // the option's value
            continue;
        }
        for (const auto& [name, field] : flags) {
            if (a == name) {
                *field = true;
                known = true;
            }
        }
        if (!known) {
            return false;
        }
    }
    o.tickMs = std::max(1, o.tickMs);
    return o.port > 0 && o.connections >= 1 && o.threads >= 1 &&
           (o.frameSize == 56 || o.frameSize == 256) && o.reconnectors >= 0 &&
           o.reconnectors <= std::min(kLabelCount, o.connections - 1 + (o.connections == 1)) &&
           o.burst >= 0 && o.sources >= 0 && o.sources <= 250 &&
           (o.burst == 0 || (o.rate > 0 && o.burst < o.connections - o.reconnectors));
}

}  // namespace

int main(int argc, char** argv) {
    Shared sh;
    if (!ParseOptions(argc, argv, sh.opt)) {
        std::fputs(
            "usage: bench_loadgen --port P [-n N] [--threads T] [--frame 56|256] "
            "[--rate R [--tick MS]] [--duration S] [--reconnectors K --reconnect S] "
            "[--watch DIR [--check]] [--by-sensor] [--cpu-pid PID] [--reply-log FILE] "
            "[--burst B] [--sources K] [--rss-pid PID]\n",
            stderr);
        return 2;
    }
    const Options& o = sh.opt;
    sh.shape = Shape(o.frameSize);
    for (int g = 1; g <= o.connections; ++g) {
        sh.templates.emplace_back(GatewayIdOf(g), sh.shape);
        if (sh.templates.back().Size() != static_cast<std::size_t>(o.frameSize)) {
            std::fprintf(stderr, "bench_loadgen: frame of %zu bytes\n", sh.templates.back().Size());
            return 2;
        }
    }

    // Connect in order; the first six gateways are answered one after the
    // other, so they hold the six labels and the reconnecting gateways, which
    // carry their IDs, are answered too.
    gStampsPerSender = std::min(kStampsPerSender, (9'000'000'000LL - kStampBase) / o.connections);
    RaiseFileLimit(o.connections);
    const long long rssBefore = o.rssPid ? ResidentKb(o.rssPid) : 0;
    std::vector<Conn> conns(static_cast<std::size_t>(o.connections));
    const int steady = o.connections - o.reconnectors;
    long long idleReplies = 0;
    for (int s = 0; s < o.connections; ++s) {
        Conn& c = conns[static_cast<std::size_t>(s)];
        c.sender = s;
        c.id = GatewayIdOf(GatewayNumber(o, s));
        c.reconnector = s >= steady;
        c.burst = s >= steady - o.burst && !c.reconnector;
        c.fd = OpenSocket(o.port, true, o.sources, s);
        if (c.fd < 0) {
            std::fprintf(stderr, "bench_loadgen: cannot connect to port %d\n", o.port);
            return 1;
        }
        StartConnection(sh, c, s < kLabelCount || c.reconnector);
        while (c.off < c.out.size()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.off, c.out.size() - c.off, MSG_NOSIGNAL);
            if (n <= 0) {
                return 1;
            }
            c.off += static_cast<std::size_t>(n);
        }
        c.firstFrameWritten = true;
        c.firstFrameAt = Clock::now();
        if (s < kLabelCount && !c.reconnector) {
            timeval tv{2, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[kReplySize];
            std::size_t got = 0;
            while (got < sizeof buf) {
                ssize_t n = ::recv(c.fd, buf + got, sizeof buf - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            idleReplies += got == sizeof buf ? 1 : 0;
            c.replyWanted = false;
        }
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    }

    long long rssAfter = 0;
    if (o.rssPid) {
        // The server has read the last first frame once its reply could come.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rssAfter = ResidentKb(o.rssPid);
    }
    sh.start = Clock::now();
    for (Conn& c : conns) {
        c.nextReconnect = sh.start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(o.reconnect));
    }
    std::vector<std::thread> workers;
    const int threads = std::min(o.threads, o.connections);
    for (int t = 0; t < threads; ++t) {
        std::vector<Conn*> mine;
        for (int s = t; s < o.connections; s += threads) {
            mine.push_back(&conns[static_cast<std::size_t>(s)]);
        }
        workers.emplace_back(Worker, std::ref(sh), std::move(mine));
    }
    // The server's CPU is counted over the steady part: after a second, to the end.
    const double warm = std::min(1.0, o.duration / 4);
    std::this_thread::sleep_for(std::chrono::duration<double>(warm));
    const long long cpu0 = o.cpuPid ? CpuTicks(o.cpuPid) : 0;
    long long sent0 = 0;
    {
        for (const Conn& c : conns) {
            sent0 += c.seq;  // a racy read is close enough for the window's start
        }
    }
    const auto cpuFrom = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.duration - warm));
    const long long cpu1 = o.cpuPid ? CpuTicks(o.cpuPid) : 0;
    const auto cpuTo = Clock::now();
    sh.stop = true;
    for (auto& w : workers) {
        w.join();
    }
    const auto stopped = Clock::now();
    std::vector<long long> sent;
    long long frames = 0;
    for (const Conn& c : conns) {
        sent.push_back(c.seq);
        frames += c.seq;
        if (c.replyWanted) {
            ++sh.missingReplies;
        }
    }
    const long long framesInCpuWindow = static_cast<long long>(
        (frames - sent0) * Seconds(cpuFrom, cpuTo) / Seconds(cpuFrom, stopped));

    // The server's work ends when the last line is in its file.
    auto done = stopped;
    long long bytes = 0;
    const long long wantBytes = frames * CsvBytesPerFrame(sh.shape);
    if (!o.watch.empty()) {
        auto lastChange = Clock::now();
        for (;;) {
            const long long b = TreeBytes(o.watch);
            const auto now = Clock::now();
            if (b != bytes) {
                bytes = b;
                lastChange = now;
            }
            if (bytes >= wantBytes || Seconds(lastChange, now) > kQuietSeconds) {
                done = lastChange;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (Conn& c : conns) {
        if (c.fd >= 0) {
            ::close(c.fd);
        }
    }
    const double secs = Seconds(sh.start, done);

    if (!o.replyLog.empty()) {
        if (FILE* f = std::fopen(o.replyLog.c_str(), "a")) {
            for (const double ms : sh.latenciesMs) {
                std::fprintf(f, "%.3f\n", ms);
            }
            std::fclose(f);
        }
    }
    std::sort(sh.latenciesMs.begin(), sh.latenciesMs.end());
    std::sort(sh.startupLatenciesMs.begin(), sh.startupLatenciesMs.end());
    auto pct = [](const std::vector<double>& v, double p) {
        if (v.empty()) {
            return -1.0;
        }
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    std::printf(
        "RESULT frames=%lld seconds=%.3f frames_per_s=%.0f csv_bytes=%lld want_bytes=%lld "
        "replies=%zu reply_p50_ms=%.3f reply_p99_ms=%.3f reply_max_ms=%.3f "
        "startup_replies=%zu startup_reply_max_ms=%.3f "
        "missing_replies=%lld wrong_replies=%lld idle_replies=%lld reconnects=%lld "
        "errors=%lld",
        frames, secs, static_cast<double>(frames) / secs, bytes, wantBytes, sh.latenciesMs.size(),
        pct(sh.latenciesMs, 0.5), pct(sh.latenciesMs, 0.99), pct(sh.latenciesMs, 1.0),
        sh.startupLatenciesMs.size(), pct(sh.startupLatenciesMs, 1.0), sh.missingReplies,
        sh.wrongReplies, idleReplies, sh.reconnects, sh.errors);
    if (o.cpuPid) {
        const double cpuUs =
            static_cast<double>(cpu1 - cpu0) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::printf(" cpu_us_per_frame=%.2f",
                    framesInCpuWindow > 0 ? cpuUs / framesInCpuWindow : -1);
    }
    if (o.rssPid) {
        std::printf(" rss_before_kb=%lld rss_after_kb=%lld rss_per_conn_bytes=%.0f", rssBefore,
                    rssAfter, static_cast<double>(rssAfter - rssBefore) * 1024.0 / o.connections);
    }
    if (o.check && !o.watch.empty()) {
        const CheckResult r = Check(sh, sent);
        std::printf(" lines=%lld lost=%lld duplicated=%lld invented=%lld", r.lines, r.lost,
                    r.duplicated, r.invented);
    }
    std::printf("\n");
    return 0;
}
