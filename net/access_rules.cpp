#include "net/access_rules.h"

#include <algorithm>

namespace stowline {
namespace {

constexpr int kIpv4Bits = 32;
constexpr int kIpv6Bits = 128;
// ::ffff:0:0/96, where IPv4 addresses live in the IPv6 form.
constexpr int kMappedPrefixBits = kIpv6Bits - kIpv4Bits;

// A decimal number of at most `maxDigits` digits, or -1.
int SmallDecimal(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) {
        return -1;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::array<std::uint8_t, 4>> ParseIpv4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t part = 0; part < out.size(); ++part) {
        const bool last = part + 1 == out.size();
        const std::size_t dot = text.find('.');
        if (last != (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const int value = SmallDecimal(text.substr(0, dot), 3);
        if (value < 0 || value > 255) {
            return std::nullopt;
        }
        out[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(last ? text.size() : dot + 1);
    }
    return out;
}

Ip6Address MappedIpv4(const std::array<std::uint8_t, 4>& v4) {
    Ip6Address a{};
    a[10] = 0xFF;
    a[11] = 0xFF;
    std::copy(v4.begin(), v4.end(), a.begin() + 12);
    return a;
}

// The 16-bit groups of one side of "::" (empty text: none); a dotted IPv4
// part is allowed last when `lastMayBeIpv4`. False when malformed.
bool ParseGroups(std::string_view text, bool lastMayBeIpv4, std::vector<std::uint16_t>& groups) {
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && lastMayBeIpv4 &&
            group.find('.') != std::string_view::npos) {
            const auto v4 = ParseIpv4(group);
            if (!v4) {
                return false;
            }
            groups.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            return true;
        }
        if (group.empty() || group.size() > 4 ||
            group.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
            return false;
        }
        groups.push_back(static_cast<std::uint16_t>(std::stoul(std::string(group), nullptr, 16)));
        if (colon == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(colon + 1);
        if (text.empty()) {
            return false;  // a trailing single ":"
        }
    }
    return true;
}

std::optional<Ip6Address> ParseIpv6(std::string_view text) {
    constexpr std::size_t kGroups = 8;
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    const std::size_t gap = text.find("::");
    if (gap != std::string_view::npos) {
        if (text.find("::", gap + 1) != std::string_view::npos ||
            !ParseGroups(text.substr(0, gap), false, head) ||
            !ParseGroups(text.substr(gap + 2), true, tail) ||
            head.size() + tail.size() >= kGroups) {
            return std::nullopt;
        }
    } else if (!ParseGroups(text, true, head) || head.size() != kGroups) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> all = head;
    all.resize(kGroups - tail.size(), 0);
    all.insert(all.end(), tail.begin(), tail.end());
    Ip6Address a{};
    for (std::size_t g = 0; g < kGroups; ++g) {
        a[2 * g] = static_cast<std::uint8_t>(all[g] >> 8);
        a[2 * g + 1] = static_cast<std::uint8_t>(all[g] & 0xFF);
    }
    return a;
}

bool InNetwork(const Ip6Address& a, const CAccessRules::Network& n) {
    for (int bit = 0; bit < n.prefixBits; bit += 8) {
        const int bits = std::min(8, n.prefixBits - bit);
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
        const std::size_t byte = static_cast<std::size_t>(bit / 8);
        if ((a[byte] & mask) != (n.address[byte] & mask)) {
            return false;
        }
    }
    return true;
}

bool IsMapped(const CAccessRules::Network& n) {
    const CAccessRules::Network mapped{MappedIpv4({0, 0, 0, 0}), kMappedPrefixBits};
    return n.prefixBits >= kMappedPrefixBits && InNetwork(n.address, mapped);
}

// One AllowFrom entry as a network; nullopt when malformed.
std::optional<CAccessRules::Network> ParseEntry(std::string_view entry) {
    const std::size_t slash = entry.find('/');
    const std::string_view host = entry.substr(0, slash);
    const bool v4 = host.find(':') == std::string_view::npos;
    const auto address = ParseIpAddress(host);
    if (!address) {
        return std::nullopt;
    }
    int bits = v4 ? kIpv4Bits : kIpv6Bits;
    if (slash != std::string_view::npos) {
        bits = SmallDecimal(entry.substr(slash + 1), 3);
        if (bits < 0 || bits > (v4 ? kIpv4Bits : kIpv6Bits)) {
            return std::nullopt;
        }
    }
    return CAccessRules::Network{*address, v4 ? bits + kMappedPrefixBits : bits};
}

}  // namespace

std::optional<Ip6Address> ParseIpAddress(std::string_view text) {
    if (text.find(':') != std::string_view::npos) {
        return ParseIpv6(text);
    }
    const auto v4 = ParseIpv4(text);
    return v4 ? std::optional<Ip6Address>(MappedIpv4(*v4)) : std::nullopt;
}

CAccessRules::CAccessRules(std::string_view allowFrom, std::string_view maxPerAddress) {
    ParseAllowFrom(allowFrom);
    ParseMaxPerAddress(maxPerAddress);
}

void CAccessRules::ParseAllowFrom(std::string_view text) {
    constexpr std::string_view kSeparators = ", \t";
    bool named = false;
    while (true) {
        const std::size_t from = text.find_first_not_of(kSeparators);
        if (from == std::string_view::npos) {
            break;
        }
        text.remove_prefix(from);
        const std::string_view entry = text.substr(0, text.find_first_of(kSeparators));
        text.remove_prefix(entry.size());
        named = true;
        const auto network = ParseEntry(entry);
        if (!network) {
            problems_.push_back("AllowFrom entry \"" + std::string(entry) +
                                "\" is no IPv4 or IPv6 address or network: left out");
            continue;
        }
        if (!IsMapped(*network)) {
            problems_.push_back("AllowFrom entry " + std::string(entry) +
                                " is IPv6: it matches no gateway while the server listens on "
                                "IPv4 (write IPv4 networks as a.b.c.d/n or ::ffff:a.b.c.d/n)");
        }
        networks_.push_back(*network);
        shown_.emplace_back(entry);
    }
    everyone_ = !named;
    if (named && networks_.empty()) {
        problems_.push_back("AllowFrom names no valid entry: every connection is refused");
    }
}

void CAccessRules::ParseMaxPerAddress(std::string_view text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return;
    }
    const std::string_view digits = text.substr(b, text.find_last_not_of(" \t") - b + 1);
    const int value = SmallDecimal(digits, 5);
    if (value < 0) {
        problems_.push_back("MaxConnectionsPerAddress=" + std::string(digits) +
                            " is no whole number: no limit per address");
        return;
    }
    maxPerAddress_ = value;
}

bool CAccessRules::Allows(std::string_view peerAddress) const {
    if (everyone_) {
        return true;
    }
    const auto address = ParseIpAddress(peerAddress);
    return address && std::any_of(networks_.begin(), networks_.end(),
                                  [&](const Network& n) { return InNetwork(*address, n); });
}

std::string CAccessRules::Text() const {
    std::string text = "Connections from: ";
    if (everyone_) {
        text += "everyone";
    } else if (shown_.empty()) {
        text += "nobody (AllowFrom has no valid entry)";
    } else {
        for (std::size_t i = 0; i < shown_.size(); ++i) {
            text += (i > 0 ? ", " : "") + shown_[i];
        }
    }
    text += "; per address: ";
    text += maxPerAddress_ > 0 ? "at most " + std::to_string(maxPerAddress_) : "no limit";
    return text;
}

}  // namespace stowline
