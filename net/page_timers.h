#pragma once
// The Save-option page's two server timers on any event loop, for runs
// without a window (tests, benchmarks, tools): 10000 every 100 ms and 10001
// every 1000 ms, one-shot and re-armed after each run as the page does.
#include "net/gateway_server.h"
#include "platform/event_loop.h"

namespace stowline {

class CPageTimers {
  public:
    CPageTimers(platform::IEventLoop& loop, CGatewayServer& server);
    ~CPageTimers();
    CPageTimers(const CPageTimers&) = delete;
    CPageTimers& operator=(const CPageTimers&) = delete;

    void Start();
    void Stop();

  private:
    void Arm10000();
    void Arm10001();

    platform::IEventLoop& loop_;
    CGatewayServer& server_;
    platform::IEventLoop::TimerId timer10000_ = 0;
    platform::IEventLoop::TimerId timer10001_ = 0;
};

}  // namespace stowline
