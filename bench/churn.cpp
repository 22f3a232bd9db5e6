// bench_churn: connection churn against a running server. Each thread
// connects, sends one 56-byte frame, waits for the server's WSetTime reply
// (when --reply; a gateway that gets no label gets none, so by default it
// only sends), closes, and starts again; ten gateway IDs per thread in turn.
//   bench_churn --port P [--threads T] [--duration S] [--reply]
// Prints one line: RESULT connections=N seconds=S per_s=R failed=F
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
    std::atomic<long long> done{0};
    std::atomic<long long> failed{0};
};

// One connection's life; false when it could not be made or the frame not sent.
// `source` is a loopback address of the thread's own (127.0.0.N): the ports
// of the machine's other connections and their TIME_WAIT leftovers do not
// slow its connects down.
bool OneConnection(int port, std::uint32_t source, const std::string& frame, bool reply) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok =
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    if (ok && reply) {
        pollfd p{fd, POLLIN, 0};
        char buf[64];
        ok = ::poll(&p, 1, 2000) == 1 && ::recv(fd, buf, sizeof buf, 0) > 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int threads = 4;
    double duration = 5;
    bool reply = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--duration" && i + 1 < argc) {
            duration = std::atof(argv[++i]);
        } else if (a == "--reply") {
            reply = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_churn --port P [--threads T] [--duration S] [--reply]\n");
            return 2;
        }
    }
    if (port <= 0) {
        std::fprintf(stderr, "bench_churn: --port is needed\n");
        return 2;
    }
    Counts counts;
    const auto end = Clock::now() + std::chrono::duration<double>(duration);
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    const stowline::bench::FrameShape shape = stowline::bench::Shape(56);
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<std::string> frames;
            for (int g = 0; g < 10; ++g) {
                const stowline::bench::FrameTemplate f(stowline::bench::GatewayIdOf(t * 10 + g + 1),
                                                       shape);
                std::string bytes;
                f.AppendTo(bytes, stowline::bench::kStampBase);
                frames.push_back(bytes);
            }
            for (std::size_t n = 0; Clock::now() < end; ++n) {
                const std::uint32_t source = 0x7F000000u + 16u +
                                             static_cast<std::uint32_t>(t) * 16u +
                                             static_cast<std::uint32_t>(n % 16);
                if (OneConnection(port, source, frames[n % frames.size()], reply)) {
                    ++counts.done;
                } else {
                    ++counts.failed;
                }
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("RESULT connections=%lld seconds=%.3f per_s=%.0f failed=%lld\n", counts.done.load(),
                secs, static_cast<double>(counts.done.load()) / secs, counts.failed.load());
    return 0;
}
