// The dotted text of an address read from a socket: bytes above 127 and zero
// bytes in every position (a signed byte or a dropped zero shows here).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/socket_calls.h"

namespace stowline::platform::sockets {
namespace {

TEST(Ipv4Text, EveryByteInNetworkOrderAsADecimal) {
    struct Case {
        std::uint8_t bytes[4];
        const char* text;
    };
    const Case cases[] = {
        {{127, 0, 0, 1}, "127.0.0.1"},
        {{0, 0, 0, 0}, "0.0.0.0"},
        {{255, 255, 255, 255}, "255.255.255.255"},
        {{192, 168, 10, 200}, "192.168.10.200"},
        {{10, 0, 128, 9}, "10.0.128.9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Ipv4Text(c.bytes));
    }
}

}  // namespace
}  // namespace stowline::platform::sockets
