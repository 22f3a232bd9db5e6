#include "net/page_timers.h"

namespace stowline {

CPageTimers::CPageTimers(platform::IEventLoop& loop, CGatewayServer& server)
    : loop_(loop), server_(server) {}

CPageTimers::~CPageTimers() {
    Stop();
}

void CPageTimers::Start() {
    Stop();
    Arm10000();
    Arm10001();
}

void CPageTimers::Stop() {
    if (timer10000_ != 0) {
        loop_.CancelTimer(timer10000_);
        timer10000_ = 0;
    }
    if (timer10001_ != 0) {
        loop_.CancelTimer(timer10001_);
        timer10001_ = 0;
    }
}

void CPageTimers::Arm10000() {
    timer10000_ = loop_.StartTimer(100, [this] {
        timer10000_ = 0;
        server_.OnTimer10000();
        Arm10000();
    });
}

void CPageTimers::Arm10001() {
    timer10001_ = loop_.StartTimer(1000, [this] {
        timer10001_ = 0;
        server_.OnTimer10001();
        Arm10001();
    });
}

}  // namespace stowline
