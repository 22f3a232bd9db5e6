// bench_refserver: the yardstick of the server bench, a bare server that does
// what the design asks of one frame and nothing else. One thread, epoll, at
// most 256 bytes per receive, frames cut from each connection's stream; the
// first frame of a connection is answered with WSetTime when one of six labels
// can show its gateway; every checksum-valid frame is decoded into reading
// lines with Unix millisecond time texts and appended to its day file with
// open, flock, one write and close (per sensor: once per reading).
//
//   bench_refserver record DATA_DIR [--by-sensor]   prints "PORT n", then serves
//   bench_refserver discard                         reads and drops everything
// Stops on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kHeader = 19;
constexpr std::size_t kReceiveSize = 256;
constexpr int kLabels = 6;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

struct Conn {
    std::string buffer;
    std::string id;
    bool registered = false;
};

struct Server {
    bool bySensor = false;
    std::string root;  // DATA_DIR/Korvane
    std::string labels[kLabels];
    std::time_t daySecond = -1;
    std::string dayFolder;  // root/YYYY/MM/YYYYMMDD_
    std::string lines;

    std::uint8_t Checksum(std::string_view f, std::size_t count) const {
        unsigned sum = 0;
        for (std::size_t i = 1; i <= count; ++i) {
            sum += static_cast<unsigned char>(f[i]);
        }
        return static_cast<std::uint8_t>((sum & 0xFF) | 0x80);
    }

    void MakeFolders() const {
        const std::string year = dayFolder.substr(0, root.size() + 5);
        const std::string month = dayFolder.substr(0, root.size() + 8);
        for (const std::string& f : {root, year, month}) {
            ::mkdir(f.c_str(), 0777);
        }
    }

    void Append(const std::string& path, const char* data, std::size_t size) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENOENT) {
            MakeFolders();
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        }
        if (fd < 0) {
            std::perror(path.c_str());
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::perror("flock");
        }
        if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
            std::perror("write");
        }
        ::close(fd);
    }

    void Record(const std::string& id, std::string_view body) {
        const std::time_t now = std::time(nullptr);
        if (now != daySecond) {
            daySecond = now;
            std::tm tm{};
            ::localtime_r(&now, &tm);
            char day[64];
            std::snprintf(day, sizeof day, "/%04d/%02d/%04d%02d%02d_", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
            dayFolder = root + day;
        }
        std::vector<std::string_view> fields;
        for (std::size_t tab; fields.size() < 10 && (tab = body.find('\t')) != body.npos;) {
            fields.push_back(body.substr(0, tab));
            body.remove_prefix(tab + 1);
        }
        if (fields.empty()) {
            return;
        }
        long long stamp = std::atoll(std::string(fields[0]).c_str());
        const long long ms = stamp < 9627300000LL ? stamp * 1000 : stamp;
        char msText[32];
        const int msLen = std::snprintf(msText, sizeof msText, ",%lld,", ms);
        lines.clear();
        const std::string perGateway = dayFolder + id + ".csv";
        for (std::size_t slot = 2; slot < fields.size(); ++slot) {
            std::string_view rec = fields[slot];
            if (rec.size() < 4 || rec[1] == '0') {
                continue;
            }
            std::string_view values = rec.substr(4);
            for (int number = 1; number <= 24 && !values.empty(); ++number) {
                const std::size_t comma = values.find(',');
                const std::string_view value = values.substr(0, comma);
                values = comma == values.npos ? std::string_view{} : values.substr(comma + 1);
                const std::size_t lineStart = lines.size();
                lines += id;
                lines.push_back('_');
                lines.push_back(rec[2]);
                lines.push_back('_');
                lines += std::to_string(number);
                lines.append(msText, static_cast<std::size_t>(msLen));
                lines += value;
                lines += "\r\n";
                if (bySensor) {
                    Append(dayFolder + id + "_" + std::to_string(slot - 1) + "_" +
                               std::to_string(number) + ".csv",
                           lines.data() + lineStart, lines.size() - lineStart);
                }
            }
        }
        if (!bySensor && !lines.empty()) {
            Append(perGateway, lines.data(), lines.size());
        }
    }

    void Reply(int fd, Conn& c) {
        int label = -1;
        for (int i = 0; i < kLabels && label < 0; ++i) {
            label = labels[i] == c.id ? i : -1;
        }
        for (int i = 0; i < kLabels && label < 0; ++i) {
            if (labels[i].empty()) {
                labels[i] = c.id;
                label = i;
            }
        }
        if (label < 0) {
            return;
        }
        static unsigned counter = 0;
        counter = counter % 99 + 1;
        char f[64];
        std::string body = std::to_string(static_cast<long long>(std::time(nullptr))) + "\t";
        int n = std::snprintf(f, sizeof f, "\x0b%-8.8s\x2c%02u%04zu%s", c.id.c_str(), counter,
                              body.size(), body.c_str());
        f[n] = static_cast<char>(Checksum(std::string_view(f, n), static_cast<std::size_t>(n - 1)));
        f[n + 1] = '\x0a';
        ::send(fd, f, static_cast<std::size_t>(n + 2), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Cuts the frames out of the connection's bytes; a byte that starts no
    // frame is skipped.
    void Frames(int fd, Conn& c) {
        std::string_view b = c.buffer;
        while (b.size() >= kHeader) {
            int n = 0;
            bool digits = true;
            for (std::size_t i = 15; i < kHeader; ++i) {
                digits &= b[i] >= '0' && b[i] <= '9';
                n = n * 10 + (b[i] - '0');
            }
            if (!digits) {
                b.remove_prefix(1);
                continue;
            }
            const std::size_t size = kHeader + static_cast<std::size_t>(n) + 2;
            if (b.size() < size) {
                break;
            }
            const std::string_view frame = b.substr(0, size);
            if (static_cast<std::uint8_t>(frame[size - 2]) != Checksum(frame, size - 3)) {
                b.remove_prefix(1);
                continue;
            }
            if (!c.registered) {
                c.registered = true;
                c.id.assign(frame.substr(1, 8));
                Reply(fd, c);
            }
            Record(c.id, frame.substr(kHeader, static_cast<std::size_t>(n)));
            b.remove_prefix(size);
        }
        c.buffer.erase(0, c.buffer.size() - b.size());
    }

    void Closed(Conn& c) {
        for (auto& l : labels) {
            if (c.registered && l == c.id) {
                l.clear();
                break;
            }
        }
    }
};

int Listen() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("PORT %d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool discard = mode == "discard";
    if (!discard && (mode != "record" || argc < 3)) {
        std::fputs("usage: bench_refserver record DATA_DIR [--by-sensor] | discard\n", stderr);
        return 2;
    }
    Server server;
    if (!discard) {
        server.root = std::string(argv[2]) + "/Korvane";
        server.bySensor = argc > 3 && std::strcmp(argv[3], "--by-sensor") == 0;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    const int listenFd = Listen();
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event lev{EPOLLIN, {.fd = listenFd}};
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &lev);
    std::vector<Conn> conns(1024);
    std::vector<char> big(discard ? 1 << 16 : kReceiveSize);
    epoll_event ready[128];
    long long bytes = 0;
    while (!g_stop) {
        const int n = ::epoll_wait(ep, ready, 128, 100);
        for (int k = 0; k < n; ++k) {
            const int fd = ready[k].data.fd;
            if (fd == listenFd) {
                int c = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c >= 0 && static_cast<std::size_t>(c) < conns.size()) {
                    conns[static_cast<std::size_t>(c)] = Conn{};
                    epoll_event ev{EPOLLIN, {.fd = c}};
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                } else if (c >= 0) {
                    ::close(c);
                }
                continue;
            }
            const ssize_t got = ::recv(fd, big.data(), big.size(), 0);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    server.Closed(conns[static_cast<std::size_t>(fd)]);
                    ::close(fd);
                }
                continue;
            }
            bytes += got;
            if (!discard) {
                Conn& c = conns[static_cast<std::size_t>(fd)];
                c.buffer.append(big.data(), static_cast<std::size_t>(got));
                server.Frames(fd, c);
            }
        }
    }
    std::fprintf(stderr, "bench_refserver: %lld bytes received\n", bytes);
    return 0;
}
