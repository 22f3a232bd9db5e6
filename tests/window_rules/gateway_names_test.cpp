// Gateway names from Setup.ini's [names] section: UTF-8 text beside IDs that
// stay bytes, cleaned of what could break a cell, in Copy and Export.
#include <gtest/gtest.h>

#include "settings/lang_ini.h"
#include "window_rules/gateway_names.h"

namespace stowline {
namespace {

TEST(GatewayNames, CleanedToUtf8Text) {
    const struct {
        std::string raw, shown;
    } cases[] = {
        {"Boiler house", "Boiler house"},
        {"  Kessel\xC3\xA4 \t", "Kessel\xC3\xA4"},     // UTF-8 kept, blanks and tab at the ends go
        {"Kessel\xE4", "Kessel\xC3\xA4"},              // no UTF-8: read as Latin-1
        {"a\nb\x1b[2Jc", "a b [2Jc"},                  // controls cannot break or drive a cell
        {"x\xC2\x85y", "x y"},                         // a C1 control (NEL) too
        {" \t ", ""},                                  // only blanks: no name
        {std::string(70, 'n'), std::string(64, 'n')},  // at most 64 characters
        {std::string(63, 'n') + "\xC3\xA4\xC3\xA4", std::string(63, 'n') + "\xC3\xA4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanGatewayName(c.raw), c.shown) << c.raw;
    }
}

TEST(GatewayNames, ReadFromTheirSectionAndShownBesideTheId) {
    CLangIni ini;
    ini.SetValue("setup", "RTU00003", "not a name: another section", true);
    ini.SetValue("Names", "RTU00001", "Boiler house", true);
    ini.SetValue("Names", "rtu00002", "Pump \xE4", true);
    ini.SetValue("Names", "RTU00004", "   ", true);
    const CGatewayNames names = CGatewayNames::FromSettings(ini);
    EXPECT_EQ(GatewayWithName("RTU00001", names), "RTU00001 (Boiler house)");
    EXPECT_EQ(GatewayWithName("RTU00002", names), "RTU00002 (Pump \xC3\xA4)")
        << "the ID matched as Setup.ini keys are";
    EXPECT_EQ(GatewayWithName("RTU00003", names), "RTU00003");
    EXPECT_EQ(GatewayWithName("RTU00004", names), "RTU00004");
    // The ID is Latin-1 bytes, the result UTF-8.
    EXPECT_EQ(GatewayWithName("RTU\xE9", names), "RTU\xC3\xA9");
    EXPECT_TRUE(CGatewayNames::FromSettings(CLangIni()).Empty());
}

}  // namespace
}  // namespace stowline
