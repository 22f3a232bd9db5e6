// Stowline: collects gateway readings into CSV day files. One window, or none
// with --headless.
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include "app/qt_options.h"
#include "app/stw_setup_app.h"
#include "headless/command_line.h"
#include "headless/headless_host.h"
#include "platform/process.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/stderr_line.h"
#include "platform/stop_signal.h"

namespace {

// Qt's own warnings go out like the program's lines: prefixed, one line each,
// escaped.
void QtMessageToStderr(QtMsgType, const QMessageLogContext&, const QString& message) {
    stowline::platform::ReportOnStderr(message.toStdString());
}

// SIGTERM, SIGINT and SIGHUP end every running event loop, the nested ones of open
// boxes too; the handler that is running finishes first, then the program
// unwinds and closes its sockets and files.
void QuitOnStopSignal(QObject* owner) {
    const int fd = stowline::platform::StopSignalFd();
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [] { QCoreApplication::exit(0); });
}

// The stop handlers go in before the initialisers of any library run (Qt's
// take milliseconds): a stop signal at any moment of the start-up is then a
// clean stop, served once the event loop runs.
void InstallStopHandlersEarly(int, char**, char**) {
    stowline::platform::StopSignalFd();
}
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kInstallStopHandlersEarly)(int, char**,
                                                      char**) = InstallStopHandlersEarly;

}  // namespace

int main(int argc, char** argv) {
    // First of all: a stderr whose reader has gone must not end the server.
    stowline::platform::IgnoreBrokenPipes();
    stowline::platform::RaiseOpenFileLimit();
    qInstallMessageHandler(QtMessageToStderr);

    // Qt's standard options (-style, -platform, ...) to Qt, the rest to ours.
    const stowline::SplitArguments split = stowline::SplitQtOptions(argc, argv);
    std::vector<const char*> ours;
    for (const std::string& a : split.ours) {
        ours.push_back(a.c_str());
    }
    const stowline::CommandLine cl =
        stowline::ParseCommandLine(static_cast<int>(ours.size()), ours.data());
    if (const int status = stowline::AnswerCommandLine(cl); status >= 0) {
        return status;
    }
    // Qt sees no options of ours; it keeps argc and argv for the whole run.
    static std::vector<std::string> qtArgs = split.qt;
    static std::vector<char*> qtArgv;
    for (std::string& a : qtArgs) {
        qtArgv.push_back(a.data());
    }
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(qtArgs.size());
    argv = qtArgv.data();
    // Qt's own event dispatcher rather than GLib's: the server's sockets and
    // timers go through it for every block, and it costs less per event. A
    // value the user set is kept.
    setenv("QT_NO_GLIB", "1", 0);

    if (cl.headless) {
        QCoreApplication app(qtArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Stowline"));
        QuitOnStopSignal(&app);
        stowline::platform::QtEventLoop loop;
        stowline::CHeadlessHost host(loop);
        host.Start();
        return QCoreApplication::exec();
    }

    // Without a display the window cannot be shown; the program keeps serving
    // gateways on the offscreen platform.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        stowline::platform::ReportOnStderr(
            "no display found: running without a window (offscreen); --headless needs none");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Stowline"));
    QuitOnStopSignal(&app);
    stowline::CStwSetupApp theApp;
    return theApp.Run();
}
