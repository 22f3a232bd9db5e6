// What one refresh of the Gateways page costs with all 99 connections open:
// taking the figures into the model, and that plus painting the page.
// Usage: QT_QPA_PLATFORM=offscreen bench_gateways_page [refreshes]   (default 200)
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <cstdio>
#include <memory>
#include <vector>

#include "net/gateway_server.h"
#include "platform/qt/qt_event_loop.h"
#include "tests/common/loopback.h"
#include "tests/net/net_support.h"
#include "ui/gateways_page.h"

namespace {

using namespace stowline;

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 200;
    platform::QtEventLoop loop;
    testing::FakeWindow window;
    window.portText = "";
    CGatewayServer server(loop, window);
    server.ResetConnectionState();
    server.StartListening();
    std::vector<std::unique_ptr<testing::LoopbackClient>> gateways;
    for (int i = 0; i < 99; ++i) {
        gateways.push_back(std::make_unique<testing::LoopbackClient>(server.ListeningPort()));
    }
    QElapsedTimer wait;
    wait.start();
    while (server.ActiveCount() < 99 && wait.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int id = 1; id < 100; ++id) {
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
        for (int id = 1; id < 100; ++id) {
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
    std::printf("without rows: refresh and paint %.3f ms\n", bareMs);
    std::printf(
        "%d connections: refresh %.3f ms, refresh and paint %.3f ms; twice a second "
        "that is %.2f%% of the UI thread\n",
        server.ActiveCount(), modelMs, paintMs, paintMs * 2 / 10);
    return 0;
}
