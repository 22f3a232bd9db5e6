#pragma once
// A Debug page object wired to in-memory fakes, with UTC and a fixed clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "protocol/txrx_monitor.h"
#include "tests/protocol/fakes.h"

namespace stowline::testing {

// 2023-11-14 22:13:20 UTC
inline constexpr std::int64_t kNow = 1700000000;

// Body of the decoding examples: one record read, one skipped by its flag.
inline const std::string kExampleBody = "1700000000\t7\t#1A#23.5,45.2\t#0B#1,2\t";

class ProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetTimeZoneForTesting("UTC0");
        platform::SetClockForTesting([] { return kNow; });
        monitor.OnInitDialog();
        view.refreshes.clear();
    }
    void TearDown() override {
        platform::SetClockForTesting({});
        platform::SetTimeZoneForTesting("");
    }

    void Receive(int connectionId, const std::string& bytes) {
        monitor.ProcessReceivedFrame(connectionId,
                                     reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    }
    // A connection whose first frame has been handled.
    void Register(int connectionId, const std::string& id = "RTU00001") {
        link.ids[connectionId] = id;
    }

    FakeMonitorView view;
    FakeGatewayLink link;
    FakeRecordSink sink;
    FakeRecordingOptions options;
    CTxRxMonitorDlg monitor{view, link, sink, options};
};

}  // namespace stowline::testing
