#pragma once
// The computer's address for the "IP :" label.
#include <cstdint>
#include <string>
#include <vector>

namespace stowline::platform {

struct InterfaceAddress {
    std::uint32_t address = 0;  // IPv4, host byte order
    bool up = false;
};

// The rule on its own: the first address of the host name that is not a
// loopback address, else the first non-loopback address of an interface that
// is up, else "". Dotted decimal.
std::string ChooseHostAddress(const std::vector<std::uint32_t>& hostNameAddresses,
                              const std::vector<InterfaceAddress>& interfaces);

// gethostname + getaddrinfo (IPv4), then getifaddrs, through the rule above.
std::string HostAddress();

std::string DottedDecimal(std::uint32_t address);
// Dotted decimal (four numbers 0-255) to an address in host byte order.
bool ParseDottedDecimal(const std::string& text, std::uint32_t& address);

}  // namespace stowline::platform
