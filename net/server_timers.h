#pragma once
// The connection server's two timers on any event loop: the link check every
// 100 ms and the listen check every 1000 ms, one-shot and re-armed after each
// run.
#include "net/gateway_server.h"
#include "platform/event_loop.h"

namespace stowline {

class CServerTimers {
  public:
    static constexpr int kLinkCheckMs = 100;     // timer 10000: network picture
    static constexpr int kListenCheckMs = 1000;  // timer 10001: listening socket

    CServerTimers(platform::IEventLoop& loop, CGatewayServer& server);
    ~CServerTimers();
    CServerTimers(const CServerTimers&) = delete;
    CServerTimers& operator=(const CServerTimers&) = delete;

    void Start();
    void Stop();
    bool Running() const { return linkTimer_ != 0 && listenTimer_ != 0; }

  private:
    void ArmLinkTimer();
    void ArmListenTimer();

    platform::IEventLoop& loop_;
    CGatewayServer& server_;
    platform::IEventLoop::TimerId linkTimer_ = 0;
    platform::IEventLoop::TimerId listenTimer_ = 0;
};

}  // namespace stowline
