// The computer's address on POSIX: the host name's addresses, then the interfaces.
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace stowline::platform {

std::string HostAddress() {
    std::vector<std::uint32_t> byName;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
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
    std::vector<InterfaceAddress> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
            if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
                interfaces.push_back({ntohl(sin->sin_addr.s_addr), (p->ifa_flags & IFF_UP) != 0});
            }
        }
        ::freeifaddrs(list);
    }
    return ChooseHostAddress(byName, interfaces);
}

}  // namespace stowline::platform
