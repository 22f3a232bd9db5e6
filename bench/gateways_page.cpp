// What one refresh of the Gateways page costs with every connection open
// (99, or MaxConnections of the given count): taking the figures into the
// model, and that plus painting the page.
// Usage: QT_QPA_PLATFORM=offscreen bench_gateways_page [refreshes [connections]]
//        (default 200 and 99)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "net/gateway_server.h"
#include "platform/qt/qt_event_loop.h"
#include "tests/net/net_support.h"
#include "ui/gateways_page.h"

namespace {

using namespace stowline;

// The gateways' ends of the connections live in a child process, so that this
// one needs a descriptor per connection only, as the program does. The child
// keeps them open until the pipe's write end closes; returns its pid.
pid_t StartGateways(int port, int connections, int& holdFd) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(pipeFds[0]);
        holdFd = pipeFds[1];
        return child;
    }
    ::close(pipeFds[1]);
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            break;
        }
        fds.push_back(fd);
    }
    char byte = 0;
    while (::read(pipeFds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 200;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 99;
    const auto files = static_cast<rlim_t>(connections) + 256;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::max(lim.rlim_cur, std::min(lim.rlim_max, files));
    ::setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < files) {
        std::fprintf(stderr, "bench_gateways_page: %d connections need %llu open files\n",
                     connections, static_cast<unsigned long long>(files));
        return 1;
    }
    platform::QtEventLoop loop;
    testing::FakeWindow window;
    window.portText = "";
    CGatewayServer server(loop, window);
    if (connections != 99) {
        server.SetMaxConnections(connections);
    }
    server.ResetConnectionState();
    server.StartListening();
    int holdFd = -1;
    const pid_t gateways = StartGateways(server.ListeningPort(), connections, holdFd);
    if (gateways < 0) {
        return 1;
    }
    QElapsedTimer wait;
    wait.start();
    while (server.ActiveCount() < connections && wait.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int id = 1; id <= connections; ++id) {
        server.SetGatewayId(id, "RTU" + std::to_string(10000 + id).substr(0, 5));
        server.CountFrame(id, FrameTally{true, 2, false});
    }
    CGatewaysPage page(server, 30);
    page.resize(730, 480);
    page.show();

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < refreshes; ++i) {
        page.Refresh();
    }
    const double modelMs = static_cast<double>(t.nsecsElapsed()) / 1e6 / refreshes;
    t.restart();
    for (int i = 0; i < refreshes; ++i) {
        for (int id = 1; id <= connections; ++id) {
            server.CountFrame(id, FrameTally{true, 2, false});  // new figures every time
        }
        page.Refresh();
        page.grab();  // paints the page as a repaint would
    }
    const double paintMs = static_cast<double>(t.nsecsElapsed()) / 1e6 / refreshes;
    // The same page with no connection: what painting costs without rows.
    testing::FakeWindow otherWindow;
    CGatewayServer empty(loop, otherWindow);
    CGatewaysPage bare(empty, 30);
    bare.resize(730, 480);
    bare.show();
    t.restart();
    for (int i = 0; i < refreshes; ++i) {
        bare.Refresh();
        bare.grab();
    }
    const double bareMs = static_cast<double>(t.nsecsElapsed()) / 1e6 / refreshes;
    ::close(holdFd);
    ::waitpid(gateways, nullptr, 0);
    std::printf("without rows: refresh and paint %.3f ms\n", bareMs);
    std::printf(
        "%d connections: refresh %.3f ms, refresh and paint %.3f ms; twice a second "
        "that is %.2f%% of the UI thread\n",
        server.ActiveCount(), modelMs, paintMs, paintMs * 2 / 10);
    return 0;
}
