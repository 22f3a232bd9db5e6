#pragma once
// Names for gateway IDs, from a section of Setup.ini of their own:
//   [names]
//   RTU00001=Boiler house
// read at start. A gateway ID is bytes (shown as Latin-1, as everywhere); a
// name is UTF-8 text, and a name that is no valid UTF-8 is taken as Latin-1
// (an editor that saved the file in a Windows code page). Control characters
// become spaces, blanks at either end go, and a name keeps at most
// kMaxNameChars characters. The ID is matched as Setup.ini matches its keys:
// case ignored.
#include <string>
#include <string_view>
#include <unordered_map>

namespace stowline {

class CLangIni;

inline constexpr const char* kNamesSection = "names";

class CGatewayNames {
  public:
    static constexpr std::size_t kMaxNameChars = 64;

    static CGatewayNames FromSettings(const CLangIni& ini);
    // An empty name (after cleaning) names nothing.
    void Set(std::string_view id, std::string_view rawName);
    // UTF-8; "" for an ID without a name.
    const std::string& NameOf(std::string_view id) const;
    bool Empty() const { return names_.empty(); }

  private:
    std::unordered_map<std::string, std::string> names_;  // by the folded ID
};

// The name as shown: UTF-8, cleaned as above.
std::string CleanGatewayName(std::string_view raw);
// The ID (Latin-1) with its name, as UTF-8: "RTU00001 (Boiler house)"; the
// ID alone when it has none.
std::string GatewayWithName(std::string_view id, const CGatewayNames& names);

}  // namespace stowline
