// What the server's counters cost per frame: CountFrame on an open
// connection, called as the protocol calls it once per handled frame, beside
// an empty loop. Compare with bench_protocol's time per frame.
// Usage: bench_counters [calls]   (default 20,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/gateway_server.h"
#include "platform/poll_event_loop.h"
#include "tests/common/loopback.h"
#include "tests/net/net_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace stowline;

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 20000000L;
    platform::PollEventLoop loop;
    testing::FakeWindow window;
    window.portText = "";
    CGatewayServer server(loop, window);
    server.ResetConnectionState();
    server.StartListening();
    testing::LoopbackClient gateway(server.ListeningPort());
    if (!loop.RunUntil([&] { return server.ActiveCount() == 1; }, 3000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    IGatewayLink& link = server;  // the protocol's view: one virtual call a frame
    const FrameTally tallies[2] = {FrameTally{true, 2, false}, FrameTally{false, 0, false}};

    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        link.CountFrame(1, tallies[(i & 15) == 0]);
    }
    const double countNs =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;

    volatile long sink = 0;
    start = Clock::now();
    for (long i = 0; i < calls; ++i) {
        sink = sink + tallies[(i & 15) == 0].readings;
    }
    const double emptyNs =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;

    const double perSecondUs = (countNs - emptyNs) * 100000 / 1000;
    std::printf(
        "CountFrame %.1f ns per frame (empty loop %.1f ns): %.0f us of CPU per second "
        "at 100,000 frames/s (%.3f%%)\n",
        countNs, emptyNs, perSecondUs, perSecondUs / 1e4);
    std::printf("frames counted %llu\n", static_cast<unsigned long long>(server.Totals().frames));
    return 0;
}
