#include <cstdint>
#include <string>

#include "platform/socket_calls.h"

namespace stowline::platform::sockets {

std::string Ipv4Text(const void* networkOrderBytes) {
    const auto* b = static_cast<const std::uint8_t*>(networkOrderBytes);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            text.push_back('.');
        }
        text += std::to_string(b[i]);
    }
    return text;
}

}  // namespace stowline::platform::sockets
