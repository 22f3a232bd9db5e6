#pragma once
// Loopback gateway clients and waiting with the Qt loop running.
#include <QElapsedTimer>
#include <QTest>
#include <functional>
#include <string>

#include "tests/common/loopback.h"

namespace stowline::test {

// Runs the event loop until pred() holds or ms have passed.
// The bound is generous: what is awaited is a condition, and under a full
// parallel run with the sanitizers a hundred connects can take seconds.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

using testing::FreePort;

// A gateway's end of a loopback connection whose reads wait with the Qt loop
// running (the server may be in this process).
class GatewayClient : public testing::LoopbackClient {
  public:
    // Collects what arrives until at least n bytes are there or ms pass; what
    // came before stays in front.
    std::string Receive(std::size_t n, int ms = 5000) {
        WaitFor(
            [&] {
                received_ += Drain();
                return received_.size() >= n;
            },
            ms);
        return received_;
    }

  private:
    std::string received_;
};

}  // namespace stowline::test
