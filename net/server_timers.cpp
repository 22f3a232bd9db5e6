#include "net/server_timers.h"

namespace stowline {

CServerTimers::CServerTimers(platform::IEventLoop& loop, CGatewayServer& server)
    : loop_(loop), server_(server) {}

CServerTimers::~CServerTimers() {
    Stop();
}

void CServerTimers::Start() {
    Stop();
    ArmLinkTimer();
    ArmListenTimer();
}

void CServerTimers::Stop() {
    if (linkTimer_ != 0) {
        loop_.CancelTimer(linkTimer_);
        linkTimer_ = 0;
    }
    if (listenTimer_ != 0) {
        loop_.CancelTimer(listenTimer_);
        listenTimer_ = 0;
    }
}

void CServerTimers::ArmLinkTimer() {
    linkTimer_ = loop_.StartTimer(kLinkCheckMs, [this] {
        linkTimer_ = 0;
        server_.OnTimer10000();
        ArmLinkTimer();
    });
}

void CServerTimers::ArmListenTimer() {
    listenTimer_ = loop_.StartTimer(kListenCheckMs, [this] {
        listenTimer_ = 0;
        server_.OnTimer10001();
        ArmListenTimer();
    });
}

}  // namespace stowline
