#include "app/stw_setup_app.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <QApplication>
#include <cstdlib>

#include "app/tab_dialog.h"
#include "ui/latency_probe.h"
#include "ui/message_boxes.h"

namespace stowline {

namespace {

// Nothing to start on Linux; being able to create a socket stands in for it.
bool SocketsAvailable() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

bool CStwSetupApp::InitInstance() {
    if (!SocketsAvailable()) {
        QtMessageBoxes boxes;
        boxes.ShowMessage("소켓을 생성할 수 없습니다.");
        exitCode_ = 1;
        return false;
    }
    {
        UiTiming timing;  // outlives the window, which may count into it
        CTabDialog dlg;
        dlg.OnInitDialog();
        // Only for bench/ui_responsiveness.sh: measure the window's lateness.
        std::unique_ptr<CLatencyProbe> probe;
        if (const char* report = std::getenv("STOWLINE_BENCH_REPORT")) {
            dlg.EnableTiming(&timing);
            probe = std::make_unique<CLatencyProbe>(report, timing);
            probe->Start();
        }
        dlg.CentreOnScreen();
        dlg.show();
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            dlg.raise();  // brought to the foreground; offscreen has no foreground
            dlg.activateWindow();
        }
        dlg.exec();
    }
    return false;
}

int CStwSetupApp::Run() {
    InitInstance();
    return exitCode_;
}

}  // namespace stowline
