// The connection server under load from stowline-gateway, beside two bare
// baselines on the same traffic:
//   record        the server on its one thread with the real Debug page object
//                 and the real recorder (day files in a temporary folder)
//   discard       a bare poll() loop that reads and discards (the transport's limit)
//   fileperframe  a bare poll() loop that opens, appends and closes a file for
//                 every receive, with the received bytes (the limit when no day
//                 file stays open between frames)
// usage: bench_server MODE [--values-per-frame V] [--keep] -- SIM ARGS [-- SIM ARGS ...]
// Each "--" starts one stowline-gateway process; the port is appended to its
// arguments. Prints the simulators' summaries and one result line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/gateway_server.h"
#include "net/page_timers.h"
#include "platform/poll_event_loop.h"
#include "platform/program_folder.h"
#include "protocol/txrx_monitor.h"
#include "recording/recorder.h"
#include "tests/common/record_env.h"
#include "tests/protocol/fakes.h"

extern char** environ;

namespace {

using namespace stowline;
using Clock = std::chrono::steady_clock;

class Window : public IServerWindow {
  public:
    void SetNetworkPicture(std::uint8_t) override {}
    void SetRxLed(std::uint8_t) override {}
    std::string GatewayLabel(int i) override { return labels[i]; }
    void SetGatewayLabel(int i, const std::string& t) override { labels[i] = t; }
    std::string PortBoxText() override { return "0"; }
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "bench_server: box \"%s\"\n", text.c_str());
    }
    std::string labels[6];
};

// The Debug page's controls, as a window would hold them (texts kept).
class View : public IMonitorView {
  public:
    std::size_t BoxLength(int id) override { return boxes[id].size(); }
    void BoxClear(int id) override { boxes[id].clear(); }
    void BoxCaretToEnd(int) override {}
    void BoxAppend(int id, const std::string& t) override { boxes[id] += t; }
    void SetLabelText(int, const std::string&) override {}
    void AppendRtuItem(const std::string&) override { ++rtuItems; }
    void RefreshControls(int, int, int) override {}
    std::map<int, std::string> boxes;
    long rtuItems = 0;
};

struct Sim {
    pid_t pid = -1;
    std::string outPath;
    bool done = false;
    int status = 0;
};

std::vector<Sim> StartSims(const std::vector<std::vector<std::string>>& sims, int port) {
    std::string exe = platform::ProgramFolder() + "../stowline/stowline-gateway";
    std::vector<Sim> out;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        Sim s;
        s.outPath = "/tmp/bench_server_sim" + std::to_string(::getpid()) + "_" + std::to_string(i);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<std::string> args = sims[i];
        args.insert(args.begin(), exe);
        args.push_back("127.0.0.1:" + std::to_string(port));
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&s.pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "bench_server: cannot start %s\n", exe.c_str());
            std::exit(2);
        }
        posix_spawn_file_actions_destroy(&fa);
        out.push_back(s);
    }
    return out;
}

bool AllDone(std::vector<Sim>& sims) {
    bool all = true;
    for (Sim& s : sims) {
        if (!s.done && ::waitpid(s.pid, &s.status, WNOHANG) == s.pid) {
            s.done = true;
        }
        all &= s.done;
    }
    return all;
}

long long SumField(const std::vector<Sim>& sims, const char* key, std::string* text) {
    long long total = 0;
    for (const Sim& s : sims) {
        std::ifstream in(s.outPath);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string out = ss.str();
        if (text != nullptr) {
            *text += out;
        }
        auto at = out.find(key);
        if (at != std::string::npos) {
            total += std::atoll(out.c_str() + at + std::strlen(key));
        }
        ::unlink(s.outPath.c_str());
    }
    return total;
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(key));
        }
    }
    return -1;
}

// The bare baselines: one thread, poll(), a read of at most 256 bytes per ready socket.
struct Bare {
    int listenFd = -1;
    int port = 0;
    long long reads = 0;
    long long bytes = 0;
    bool toFile = false;
    std::string dir;
    std::vector<int> conns;

    void Listen() {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd, 5);
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void RunOnce(int waitMs) {
        std::vector<pollfd> fds;
        fds.push_back({listenFd, POLLIN, 0});
        for (int c : conns) {
            fds.push_back({c, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), waitMs) <= 0) {
            return;
        }
        std::vector<int> keep;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            int fd = fds[i].fd;
            if (fds[i].revents == 0) {
                keep.push_back(fd);
                continue;
            }
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(fd);
                continue;
            }
            ++reads;
            bytes += n;
            if (toFile) {
                std::string path = dir + "/conn" + std::to_string(fd) + ".csv";
                int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
                ssize_t w = ::write(f, buf, static_cast<std::size_t>(n));
                (void)w;
                ::close(f);
            }
            keep.push_back(fd);
        }
        conns = keep;
        if (fds[0].revents & POLLIN) {
            int c;
            while ((c = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                conns.push_back(c);
            }
        }
    }
};

long long CountLines(const std::string& dir) {
    long long lines = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                ++lines;
            }
        }
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s record|discard|fileperframe [--values-per-frame V] [--keep] "
                     "-- SIM ARGS [-- SIM ARGS ...]\n",
                     argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    int valuesPerFrame = 2;
    bool keep = false;
    std::vector<std::vector<std::string>> sims;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            sims.emplace_back();
        } else if (!sims.empty()) {
            sims.back().push_back(a);
        } else if (a == "--values-per-frame" && i + 1 < argc) {
            valuesPerFrame = std::atoi(argv[++i]);
        } else if (a == "--keep") {
            keep = true;
        }
    }
    char tmpl[] = "/tmp/bench_server_XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    long peakRssKb = 0;
    int maxActive = 0;
    auto start = Clock::now();
    double elapsed = 0;
    long long handled = 0;
    long long recordedLines = -1;
    long fileErrors = 0;

    if (mode == "record") {
        platform::PollEventLoop loop;
        Window window;
        View view;
        testing::FakeRecordingOptions options;
        testing::FolderRecordEnv env(dir + "/", "bench_server: file error ");
        CFileRecordSink sink(env);
        CGatewayServer::EmptyGatewayIds();
        CGatewayServer server(loop, window);
        CTxRxMonitorDlg monitor(view, server, sink, options);
        struct Counting : IFrameProcessor {
            IFrameProcessor& inner;
            long long n = 0;
            explicit Counting(IFrameProcessor& p) : inner(p) {}
            void ProcessReceivedFrame(int id, const std::uint8_t* b, int c) override {
                ++n;
                inner.ProcessReceivedFrame(id, b, c);
            }
            void ConnectionClosed(int id) override { inner.ConnectionClosed(id); }
        } counting(monitor);
        server.SetFrameProcessor(&counting);
        server.ResetConnectionState();
        monitor.OnInitDialog();
        server.StartListening();
        CPageTimers timers(loop, server);
        timers.Start();
        std::vector<Sim> running = StartSims(sims, server.ListeningPort());
        start = Clock::now();
        long sampleAt = 0;
        while (!AllDone(running)) {
            loop.RunOnce(20);
            if (++sampleAt % 256 == 0 || server.ActiveCount() > maxActive) {
                maxActive = std::max<int>(maxActive, server.ActiveCount());
                peakRssKb = std::max(peakRssKb, StatusKb("VmRSS:"));
            }
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        peakRssKb = std::max(peakRssKb, StatusKb("VmRSS:"));
        // Let the server see the last closes before the files are counted.
        loop.RunUntil([&] { return server.ActiveCount() == 0; }, 2000);
        handled = counting.n;
        fileErrors = static_cast<long>(env.errors.size());
        recordedLines = CountLines(dir);
        std::string text;
        long long sent = SumField(running, "frames sent ", &text);
        std::fputs(text.c_str(), stdout);
        long long expectedLines = sent * valuesPerFrame;
        std::printf(
            "RESULT mode=record frames_sent=%lld receives=%lld lines=%lld expected_lines=%lld "
            "lost_frames=%lld elapsed=%.2f frames_per_s=%.0f peak_rss_mb=%.1f "
            "max_connections=%d file_errors=%ld\n",
            sent, handled, recordedLines, expectedLines,
            valuesPerFrame > 0 ? (expectedLines - recordedLines) / valuesPerFrame : 0, elapsed,
            sent / elapsed, peakRssKb / 1024.0, maxActive, fileErrors);
    } else if (mode == "discard" || mode == "fileperframe") {
        Bare bare;
        bare.toFile = mode == "fileperframe";
        bare.dir = dir;
        bare.Listen();
        std::vector<Sim> running = StartSims(sims, bare.port);
        start = Clock::now();
        while (!AllDone(running)) {
            bare.RunOnce(20);
            maxActive = std::max<int>(maxActive, static_cast<int>(bare.conns.size()));
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        for (int i = 0; i < 20; ++i) {
            bare.RunOnce(5);
        }
        std::string text;
        long long sent = SumField(running, "frames sent ", &text);
        std::fputs(text.c_str(), stdout);
        // One receive per frame is what the server's framing needs: fewer
        // receives than frames means frames arrived stuck together.
        std::printf(
            "RESULT mode=%s frames_sent=%lld receives=%lld coalesced=%lld elapsed=%.2f "
            "frames_per_s=%.0f peak_rss_mb=%.1f max_connections=%d\n",
            mode.c_str(), sent, bare.reads, sent - bare.reads, elapsed, sent / elapsed,
            StatusKb("VmHWM:") / 1024.0, maxActive);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (!keep) {
        std::filesystem::remove_all(dir);
    } else {
        std::printf("day files kept in %s\n", dir.c_str());
    }
    return 0;
}
