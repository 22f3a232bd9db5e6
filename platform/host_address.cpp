#include "platform/host_address.h"

namespace stowline::platform {

namespace {
bool IsLoopback(std::uint32_t a) {
    return (a >> 24) == 127;
}
}  // namespace

std::string DottedDecimal(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::string ChooseHostAddress(const std::vector<std::uint32_t>& hostNameAddresses,
                              const std::vector<InterfaceAddress>& interfaces) {
    for (std::uint32_t a : hostNameAddresses) {
        if (!IsLoopback(a)) {
            return DottedDecimal(a);
        }
    }
    for (const InterfaceAddress& i : interfaces) {
        if (i.up && !IsLoopback(i.address)) {
            return DottedDecimal(i.address);
        }
    }
    return {};
}

bool ParseDottedDecimal(const std::string& text, std::uint32_t& address) {
    // Four numbers 0-255 in plain digits, without leading zeros (as inet_pton).
    std::uint32_t value = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return false;
            }
            ++at;
        }
        const std::size_t start = at;
        unsigned number = 0;
        while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9') {
            number = number * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        if (at == start || number > 255 || (text[start] == '0' && at - start > 1)) {
            return false;
        }
        value = (value << 8) | number;
    }
    if (at != text.size()) {
        return false;
    }
    address = value;
    return true;
}

}  // namespace stowline::platform
