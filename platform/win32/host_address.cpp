// The computer's address on Windows: the host name's IPv4 addresses.
#include "platform/host_address.h"

#include "platform/win32/wide.h"

#include <ws2tcpip.h>

namespace stowline::platform {

std::string HostAddress() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return {};
    }
    std::vector<std::uint32_t> byName;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &res) == 0) {
            for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
                if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
                    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
                    byName.push_back(ntohl(sin->sin_addr.s_addr));
                }
            }
            ::freeaddrinfo(res);
        }
    }
    ::WSACleanup();
    return ChooseHostAddress(byName, {});
}

}  // namespace stowline::platform
