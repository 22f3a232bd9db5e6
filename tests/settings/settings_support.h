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

namespace stowline::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "stowline-set-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    std::string Folder() const { return path_ + "/"; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Sorted names of everything in the folder (or a sub-folder of it), each
    // followed by a space, to see that no temporary file stays.
    std::string Listing(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_ + "/" + sub)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) {
            out += n + " ";
        }
        return out;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

  private:
    std::string path_;
};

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
