#pragma once
// Helpers for the settings tests: a scratch folder, whole-file reads and
// writes, UTF-16LE bytes built by hand, and a dump of everything a reader holds.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/lang_ini.h"

#include "tests/common/temp_dir.h"

namespace stowline::testing {

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// UTF-16LE bytes of the code units, with the byte-order mark in front.
inline std::string Utf16File(std::u16string_view units, bool bom = true) {
    std::string out = bom ? std::string("\xFF\xFE") : std::string();
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// The same in UTF-16BE, with its byte-order mark.
inline std::string Utf16BeFile(std::u16string_view units) {
    std::string out = "\xFE\xFF";
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    }
    return out;
}

// Every section and entry in order, one "[section]" or "key=value" per line.
inline std::string Dump(const CLangIni& ini) {
    std::string out;
    for (std::size_t s = 0; s < ini.SectionNames().size(); ++s) {
        out += "[" + ini.SectionNames()[s] + "]\n";
        const auto& e = ini.SectionEntries()[s];
        for (std::size_t k = 0; k < e.names.size(); ++k) {
            out += e.names[k] + "=" + e.values[k] + "\n";
        }
    }
    return out;
}

inline CLangIni LoadBytes(const TempDir& dir, std::string_view bytes, bool unicode = false) {
    CLangIni ini;
    ini.SetFileName(dir.File("Setup.ini"));
    WriteBytes(ini.FileName(), bytes);
    if (unicode) {
        ini.LoadUnicode();
    } else {
        ini.Load();
    }
    return ini;
}

}  // namespace stowline::testing
