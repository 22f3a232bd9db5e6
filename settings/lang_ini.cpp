#include "settings/lang_ini.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "platform/decimal.h"
#include "platform/profile_writer.h"
#include "platform/program_folder.h"
#include "platform/settings_file.h"
#include "platform/stderr_line.h"
#include "platform/text_codec.h"
#include "platform/user_folders.h"

namespace stowline {
namespace {

using platform::TextEncoding;

std::string_view TrimBlanks(std::string_view s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

bool CLangIni::Load() {
    return LoadFile(false);
}

bool CLangIni::LoadUnicode() {
    return LoadFile(true);
}

bool CLangIni::LoadFile(bool utf16) {
    std::string bytes;
    switch (platform::ReadSettingsFile(fileName_, bytes)) {
        case platform::FileRead::kMissing:
            return false;
        case platform::FileRead::kFailed:
            lastError_ = "Unable to open file: \"" + fileName_ + "\"!!";
            return false;
        case platform::FileRead::kOk:
            break;
    }
    // Either byte order, as its mark says; little-endian without one.
    const TextEncoding named = platform::EncodingOfFile(bytes);
    const TextEncoding encoding = !utf16                             ? TextEncoding::kEightBit
                                  : named == TextEncoding::kEightBit ? TextEncoding::kUtf16Le
                                                                     : named;
    std::size_t pos = platform::ByteOrderMarkSize(bytes, encoding);
    std::string_view view = bytes;
    std::string section;
    platform::RawLine line;
    while (platform::NextLine(view, encoding, pos, line)) {
        std::string text = platform::DecodeLine(view.substr(line.begin, line.length), encoding);
        if (text.empty() || text[0] == ';') {
            continue;
        }
        if (text[0] == '[' && text.back() == ']') {
            std::size_t b = text.find_first_not_of('[');
            std::size_t e = text.find_last_not_of(']');
            section = (b == std::string::npos || e == std::string::npos || e < b)
                          ? std::string()
                          : text.substr(b, e - b + 1);
            continue;
        }
        // Blanks around "=" are no part of the key or the value: Port = 5000
        // is the Port 5000, as people write it by hand.
        std::size_t eq = text.find('=');
        if (eq == std::string::npos) {
            SetValue(section, std::string(), std::string(TrimBlanks(text)), true);
        } else {
            const std::string_view entry = text;
            SetValue(section, std::string(TrimBlanks(entry.substr(0, eq))),
                     std::string(TrimBlanks(entry.substr(eq + 1))), true);
        }
    }
    return true;
}

std::string CLangIni::GetValue(const std::string& section, const std::string& keyName) {
    int s = FindSection(section);
    if (s < 0) {
        lastError_ = "Unable to locate specified key: [" + section + "]";
        return {};
    }
    int k = FindKey(s, keyName);
    if (k < 0) {
        lastError_ = "Unable to locate specified value: " + keyName + ".";
        return {};
    }
    return sectionEntries_[s].values[k];
}

bool CLangIni::SetValue(const std::string& section, const std::string& keyName,
                        const std::string& value, bool create) {
    int s = FindSection(section);
    if (s < 0) {
        if (!create) {
            return false;
        }
        s = static_cast<int>(sectionNames_.size());
        sectionNames_.push_back(section);
        sectionEntries_.emplace_back();
        sectionIndex_.emplace(section, s);
        keyIndex_.emplace_back();
    }
    int k = FindKey(s, keyName);
    if (k < 0) {
        if (!create) {
            return false;
        }
        key& entries = sectionEntries_[s];
        k = static_cast<int>(entries.names.size());
        entries.names.push_back(keyName);
        entries.values.emplace_back();
        keyIndex_[s].emplace(keyName, k);
    }
    sectionEntries_[s].values[k] = value;
    return true;
}

bool CLangIni::WriteValue(const std::string& section, const std::string& keyName,
                          const std::string& value) {
    return platform::WriteProfileString(section, keyName, value, fileName_);
}

int CLangIni::FindSection(const std::string& section) const {
    auto it = sectionIndex_.find(section);
    return it == sectionIndex_.end() ? -1 : it->second;
}

int CLangIni::FindKey(int sectionIndex, const std::string& keyName) const {
    if (sectionIndex < 0 || sectionIndex >= static_cast<int>(keyIndex_.size())) {
        return -1;
    }
    const auto& index = keyIndex_[sectionIndex];
    auto it = index.find(keyName);
    return it == index.end() ? -1 : it->second;
}

StartupSettings ReadStartupSettings(CLangIni& ini, const std::string& defaultBackup) {
    std::string probe;
    platform::ReadSettingsFile(ini.FileName(), probe, 2);
    if (platform::EncodingOfFile(probe) != TextEncoding::kEightBit) {
        ini.LoadUnicode();
    } else {
        ini.Load();
    }
    StartupSettings s;
    const std::string section = "setup";
    s.backupFolder = BackupFolderFromSetting(ini.GetValue(section, "path"),
                                             platform::FolderOf(ini.FileName()), defaultBackup);
    s.regStartup = DecimalToInt(ini.GetValue(section, "RegStartup"));
    s.portText = ini.GetValue(section, "Port");
    s.saveAsUnixFormat = DecimalToInt(ini.GetValue(section, "SaveAsUnixFormat"));
    s.saveBySensors = DecimalToInt(ini.GetValue(section, "SaveBySensors"));
    if (s.saveBySensors != 0 && s.saveBySensors != 1) {
        // Any other value would record nothing at all.
        platform::ReportOnStderr("SaveBySensors=" + ini.GetValue(section, "SaveBySensors") +
                                 " in " + ini.FileName() +
                                 " is neither 0 nor 1: taken as 0 (one file per gateway)");
        s.saveBySensors = 0;
    }
    const std::string stale = ini.GetValue(section, "StaleMinutes");
    if (!stale.empty()) {
        s.staleMinutes = std::max(0, DecimalToInt(stale));
    }
    s.metricsPort = ini.GetValue(section, "MetricsPort");
    s.metricsAddress = ini.GetValue(section, "MetricsAddress");
    s.mqtt.host = ini.GetValue(section, "MqttHost");
    s.mqtt.port = ini.GetValue(section, "MqttPort");
    s.mqtt.topic = ini.GetValue(section, "MqttTopic");
    s.mqtt.clientId = ini.GetValue(section, "MqttClientId");
    s.mqtt.caFile = ini.GetValue(section, "MqttCaFile");
    s.mqtt.user = ini.GetValue(section, "MqttUser");
    s.mqtt.passwordFile = ini.GetValue(section, "MqttPasswordFile");
    s.mqtt.qos = ini.GetValue(section, "MqttQos");
    return s;
}

StartupSettings OpenStartupSettings(CLangIni& ini, const std::string& programFolder) {
    const platform::ProgramFiles files =
        platform::LocateProgramFiles(programFolder, platform::FolderWritable(programFolder));
    if (files.perUser) {
        // Made on the first start; the writes of the start-up then create the file.
        platform::MakeFolders(platform::FolderOf(files.settingsFile));
    }
    ini.SetFileName(files.settingsFile);
    StartupSettings s = ReadStartupSettings(ini, files.defaultBackup);
    if (files.perUser && s.backupFolder == files.defaultBackup) {
        // The recorder makes the folders below the backup folder, not the folder itself.
        platform::MakeFolders(files.defaultBackup);
    }
    return s;
}

std::string BackupFolderFromSetting(const std::string& path, const std::string& settingsFolder,
                                    const std::string& defaultBackup) {
    if (path.empty()) {
        return defaultBackup;
    }
    // Folder steps are the parts followed by a separator; what follows the
    // last one is the start of the record root's name ("Korvane" is appended).
    const bool relative = !platform::IsAbsolutePath(path);
    bool leading = relative;  // only ".." so far: where the named folder lies
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t slash = from; slash < path.size(); ++slash) {
        if (!platform::IsPathSeparator(path[slash])) {
            continue;
        }
        const std::string_view part = std::string_view(path).substr(from, slash - from);
        from = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part != "..") {
            leading = false;
            ++depth;
        } else if (!leading && --depth < 0) {
            platform::ReportOnStderr(
                "path=" + path + " in Setup.ini leaves its folder with \"..\": readings go to " +
                defaultBackup + " instead");
            return defaultBackup;
        }
    }
    // A relative path is taken from the folder of Setup.ini, whatever the
    // working directory (systemd starts services in /).
    return relative ? settingsFolder + path : path;
}

int DecimalToInt(const std::string& text) {
    const std::int64_t value = platform::ParseDecimal(text);
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

void StorePortText(CLangIni& ini, const std::string& portText) {
    ini.SetValue("setup", "Port", portText, true);
    ini.WriteValue("setup", "Port", portText);
}

}  // namespace stowline
