#include "window_rules/gateway_names.h"

#include "platform/profile_writer.h"
#include "platform/text_codec.h"
#include "settings/lang_ini.h"

namespace stowline {

namespace {

bool IsContinuation(unsigned char c) {
    return (c & 0xC0U) == 0x80U;
}

}  // namespace

std::string CleanGatewayName(std::string_view raw) {
    const std::string utf8 =
        platform::IsValidUtf8(raw) ? std::string(raw) : platform::Latin1ToUtf8(raw);
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (!IsContinuation(c) && ++chars > CGatewayNames::kMaxNameChars) {
            break;
        }
        // C0 controls and DEL; C1 controls (U+0080..U+009F) are C2 80..C2 9F.
        if (c < 0x20U || c == 0x7FU) {
            out.push_back(' ');
        } else if (c == 0xC2U && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) < 0xA0U) {
            out.push_back(' ');
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

CGatewayNames CGatewayNames::FromSettings(const CLangIni& ini) {
    CGatewayNames names;
    const int section = ini.FindSection(kNamesSection);
    if (section < 0) {
        return names;
    }
    const auto& entries = ini.SectionEntries()[static_cast<std::size_t>(section)];
    for (std::size_t i = 0; i < entries.names.size() && i < entries.values.size(); ++i) {
        names.Set(entries.names[i], entries.values[i]);
    }
    return names;
}

void CGatewayNames::Set(std::string_view id, std::string_view rawName) {
    std::string name = CleanGatewayName(rawName);
    if (id.empty() || name.empty()) {
        return;
    }
    names_[platform::FoldedIniName(id)] = std::move(name);
}

const std::string& CGatewayNames::NameOf(std::string_view id) const {
    static const std::string none;
    const auto it = names_.find(platform::FoldedIniName(id));
    return it == names_.end() ? none : it->second;
}

std::string GatewayWithName(std::string_view id, const CGatewayNames& names) {
    std::string shown = platform::Latin1ToUtf8(id);
    const std::string& name = names.NameOf(id);
    if (!name.empty()) {
        shown += " (" + name + ")";
    }
    return shown;
}

}  // namespace stowline
