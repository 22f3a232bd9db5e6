// The computer's address on Windows: the host name's IPv4 addresses, then
// those of the adapters (a host name that resolves only to the loopback
// address left the label empty).
#include "platform/host_address.h"

#include "platform/win32/wide.h"

#include <ws2tcpip.h>
// after <ws2tcpip.h>
#include <iphlpapi.h>

namespace stowline::platform {

namespace {

std::vector<InterfaceAddress> AdapterAddresses() {
    std::vector<InterfaceAddress> out;
    ULONG size = 16 * 1024;  // the size Microsoft suggests to start with
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) {
        return out;
    }
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa != nullptr && sa->sa_family == AF_INET) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
                out.push_back({ntohl(sin->sin_addr.s_addr), a->OperStatus == IfOperStatusUp});
            }
        }
    }
    return out;
}

}  // namespace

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
    return ChooseHostAddress(byName, AdapterAddresses());
}

}  // namespace stowline::platform
