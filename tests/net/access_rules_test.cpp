// Who may connect: AllowFrom entries as networks, IPv4 in its IPv6-mapped
// form, malformed entries said, and the per-address limit's text.
#include <gtest/gtest.h>

#include "net/access_rules.h"

namespace stowline {
namespace {

TEST(AccessRules, AddressesAndNetworksDecideWhoMayConnect) {
    struct Case {
        const char* allowFrom;
        const char* peer;
        bool allowed;
    };
    const Case cases[] = {
        {"", "203.0.113.9", true},
        {"  ,  ", "203.0.113.9", true},
        {"10.0.4.17", "10.0.4.17", true},
        {"10.0.4.17", "10.0.4.18", false},
        {"10.0.4.0/24", "10.0.4.255", true},
        {"10.0.4.0/24", "10.0.5.0", false},
        {"10.0.4.17/24", "10.0.4.1", true},  // host bits ignored
        {"10.0.0.0/8, 192.168.1.7", "192.168.1.7", true},
        {"10.0.0.0/8 192.168.1.7", "11.0.0.1", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"10.0.0.0/31", "10.0.0.1", true},
        {"10.0.0.0/31", "10.0.0.2", false},
        // IPv4 compared in its mapped form.
        {"::ffff:10.0.4.17", "10.0.4.17", true},
        {"::ffff:10.0.0.0/104", "10.200.1.1", true},
        {"::ffff:a00:0/104", "10.1.2.3", true},
        {"::ffff:10.0.0.0/104", "11.0.0.1", false},
        {"::/0", "198.51.100.1", true},
        {"2001:db8::/32", "10.0.4.17", false},
        {"2001:db8::/32", "2001:db8:1::5", true},
        {"2001:db8::/32", "2001:db9::5", false},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", true},
        // Malformed entries are left out; with none valid, nobody is allowed.
        {"10.0.4.256", "10.0.4.17", false},
        {"10.0.4.0/33, 10.0.4.17", "10.0.4.17", true},
        {"10.0.4", "10.0.4.0", false},
        {"gateway.example", "10.0.4.17", false},
        {"1:2:3:4:5:6:7:8:9", "10.0.4.17", false},
        {"1::2::3", "10.0.4.17", false},
        // A peer text that names no address is not in any network.
        {"10.0.0.0/8", "", false},
    };
    for (const Case& c : cases) {
        const CAccessRules rules(c.allowFrom, "");
        EXPECT_EQ(c.allowed, rules.Allows(c.peer)) << c.allowFrom << " / " << c.peer;
    }
}

TEST(AccessRules, WhatIsSaidAtStartAndShownOnThePage) {
    struct Case {
        const char* allowFrom;
        const char* maxPerAddress;
        std::vector<std::string> problems;  // each must be in the problem of that place
        const char* text;
    };
    const Case cases[] = {
        {"", "", {}, "Connections from: everyone; per address: no limit"},
        {"10.0.0.0/8,192.168.1.7",
         " 4 ",
         {},
         "Connections from: 10.0.0.0/8, 192.168.1.7; per address: at most 4"},
        {"10.0.0.0/8 10.1.2.300",
         "",
         {"AllowFrom entry \"10.1.2.300\" is no IPv4 or IPv6 address or network: left out"},
         "Connections from: 10.0.0.0/8; per address: no limit"},
        {"10.0.0.0/33",
         "",
         {"\"10.0.0.0/33\" is no IPv4",
          "AllowFrom names no valid entry: every connection is refused"},
         "Connections from: nobody (AllowFrom has no valid entry); per address: no limit"},
        {"2001:db8::/32",
         "",
         {"AllowFrom entry 2001:db8::/32 is IPv6: it matches no gateway"},
         "Connections from: 2001:db8::/32; per address: no limit"},
        {"",
         "four",
         {"MaxConnectionsPerAddress=four is no whole number: no limit per address"},
         "Connections from: everyone; per address: no limit"},
        {"", "0", {}, "Connections from: everyone; per address: no limit"},
    };
    for (const Case& c : cases) {
        const CAccessRules rules(c.allowFrom, c.maxPerAddress);
        ASSERT_EQ(c.problems.size(), rules.Problems().size()) << c.allowFrom << c.maxPerAddress;
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_NE(std::string::npos, rules.Problems()[i].find(c.problems[i]))
                << rules.Problems()[i];
        }
        EXPECT_EQ(c.text, rules.Text());
    }
}

}  // namespace
}  // namespace stowline
