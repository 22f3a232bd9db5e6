// Stowline: collects gateway readings into CSV day files. One window.
#include <cstdlib>

#include <QApplication>

#include "app/stw_setup_app.h"
#include "platform/process.h"
#include "platform/stderr_line.h"

namespace {

// Qt's own warnings go out like the program's lines: prefixed, one line each,
// escaped.
void QtMessageToStderr(QtMsgType, const QMessageLogContext&, const QString& message) {
    stowline::platform::ReportOnStderr(message.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a stderr whose reader has gone must not end the server.
    stowline::platform::IgnoreBrokenPipes();
    qInstallMessageHandler(QtMessageToStderr);
    // Without a display the window cannot be shown; the program keeps serving
    // gateways on the offscreen platform.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        stowline::platform::ReportOnStderr(
            "No display found: Stowline runs without a window (offscreen).");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stowline"));
    stowline::CStwSetupApp theApp;
    return theApp.Run();
}
