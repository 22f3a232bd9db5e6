// Stowline: collects gateway readings into CSV day files. One window.
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "app/stw_setup_app.h"

int main(int argc, char** argv) {
    // Without a display the window cannot be shown; the program keeps serving
    // gateways on the offscreen platform.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fputs("No display found: Stowline runs without a window (offscreen).\n", stderr);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stowline"));
    stowline::CStwSetupApp theApp;
    return theApp.Run();
}
