#pragma once
// Who may connect: the AllowFrom and MaxConnectionsPerAddress settings. A pure
// class on the settings' texts and the peers' address texts; its rules:
//  1. AllowFrom is a list of entries separated by commas and/or blanks; empty
//     (or only blanks) allows every address.
//  2. An entry is an IPv4 address (10.0.4.17), an IPv6 address (2001:db8::1,
//     ::ffff:10.0.4.17), or either followed by "/" and a prefix length (0-32
//     for IPv4, 0-128 for IPv6): a CIDR network. Host bits set below the
//     prefix are allowed and ignored (10.0.4.17/24 is 10.0.4.0/24).
//  3. IPv4 addresses are compared as their IPv4-mapped IPv6 form
//     (::ffff:a.b.c.d), so ::ffff:10.0.0.0/104 and 10.0.0.0/8 are the same
//     network. The server listens on IPv4, so an IPv6 entry outside
//     ::ffff:0:0/96 matches no gateway today; it is kept, and said at start.
//  4. A malformed entry is left out and said at start. When AllowFrom names
//     entries but none of them is valid, no address is allowed: the
//     operator meant to restrict, and a typing mistake must not open the
//     port to everyone.
//  5. MaxConnectionsPerAddress: empty (or 0) sets no limit; a whole number
//     from 1 up limits the open connections of one peer address. Anything
//     else is said at start and sets no limit.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stowline {

// An IPv6 address (IPv4 as IPv4-mapped), 16 bytes in network order.
using Ip6Address = std::array<std::uint8_t, 16>;

// The address a text names, IPv4 dotted or IPv6 (with "::" and a trailing
// dotted IPv4 part); nullopt when it names none.
std::optional<Ip6Address> ParseIpAddress(std::string_view text);

class CAccessRules {
  public:
    struct Network {
        Ip6Address address{};
        int prefixBits = 128;  // of the IPv6 form
    };

    // Empty texts: everyone, no limit.
    CAccessRules() = default;
    CAccessRules(std::string_view allowFrom, std::string_view maxPerAddress);

    // Whether a peer address text (as the sockets give it) may connect. A
    // text that names no address is allowed only while everyone is.
    bool Allows(std::string_view peerAddress) const;
    bool AllowsEveryone() const { return everyone_; }
    // The limit of open connections per address; 0: none.
    int MaxPerAddress() const { return maxPerAddress_; }
    bool Restricts() const { return !everyone_ || maxPerAddress_ > 0; }

    // What to say at start: each malformed entry or value, IPv6 entries that
    // match no IPv4 gateway, and that nobody is allowed when so.
    const std::vector<std::string>& Problems() const { return problems_; }
    // The rules in force, as the Gateways page shows them.
    std::string Text() const;

  private:
    void ParseAllowFrom(std::string_view text);
    void ParseMaxPerAddress(std::string_view text);

    bool everyone_ = true;
    std::vector<Network> networks_;
    std::vector<std::string> shown_;  // the valid entries as written
    int maxPerAddress_ = 0;
    std::vector<std::string> problems_;
};

}  // namespace stowline
