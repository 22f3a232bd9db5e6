#include "app/stw_setup_app.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>

#include "app/tab_dialog.h"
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
        CTabDialog dlg;
        dlg.OnInitDialog();
        dlg.show();
        dlg.raise();
        dlg.activateWindow();
        dlg.exec();
    }
    return false;
}

int CStwSetupApp::Run() {
    InitInstance();
    return exitCode_;
}

}  // namespace stowline
