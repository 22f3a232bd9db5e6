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

}  // namespace

bool CLangIni::Load() {
    return LoadFile(false);
}

bool CLangIni::LoadUnicode() {
    return LoadFile(true);
}

bool CLangIni::LoadFile(bool utf16) {
    std::string bytes;
    std::string reason;
    switch (platform::ReadSettingsFile(fileName_, bytes, static_cast<std::size_t>(-1), &reason)) {
        case platform::FileRead::kMissing:
            return false;
        case platform::FileRead::kFailed:
            lastError_ = "Unable to open file: \"" + fileName_ + "\"!!";
            unreadable_ = reason.empty() ? std::string("cannot be read") : reason;
            return false;
        case platform::FileRead::kOk:
            break;
    }
    unreadable_.clear();
    // Either byte order, as its mark or its zero bytes say; little-endian
    // when asked for UTF-16 without either.
    const TextEncoding named = platform::EncodingOfFile(bytes);
    const TextEncoding encoding =
        utf16 && named == TextEncoding::kEightBit ? TextEncoding::kUtf16Le : named;
    const std::size_t start = platform::ByteOrderMarkSize(bytes, encoding);
    const std::string_view view = bytes;
    const bool crOnly = platform::CrOnlyLineEnds(view.substr(start), encoding);
    std::string section;
    std::size_t pos = start;
    platform::RawLine raw;
    while (platform::NextLine(view, encoding, pos, raw, crOnly)) {
        const std::string text = platform::DecodeLine(view.substr(raw.begin, raw.length), encoding);
        const platform::IniLine line = platform::ClassifyIniLine(text);
        if (line.kind == platform::IniLine::Kind::kHeader) {
            section = line.name;
        } else if (line.kind == platform::IniLine::Kind::kEntry) {
            StoreEntry(section, std::string(line.key), std::string(line.value));
        }
    }
    return true;
}

void CLangIni::StoreEntry(const std::string& section, const std::string& keyName,
                          const std::string& value) {
    // Of a key spelled more than one way (Port, port), the first spelling is
    // the key, read and written; the writer leaves the other lines alone too.
    const int k = FindKey(FindSection(section), keyName);
    if (k >= 0 && sectionEntries_[FindSection(section)].names[k] != keyName) {
        return;
    }
    SetValue(section, keyName, value, true);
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
        sectionIndex_.emplace(platform::FoldedIniName(section), s);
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
        keyIndex_[s].emplace(platform::FoldedIniName(keyName), k);
    }
    sectionEntries_[s].values[k] = value;
    return true;
}

bool CLangIni::WriteValue(const std::string& section, const std::string& keyName,
                          const std::string& value) {
    if (!unreadable_.empty()) {
        return false;  // a file that could not be read is not ours to rewrite
    }
    return platform::WriteProfileString(section, keyName, value, fileName_);
}

int CLangIni::FindSection(const std::string& section) const {
    auto it = sectionIndex_.find(platform::FoldedIniName(section));
    return it == sectionIndex_.end() ? -1 : it->second;
}

int CLangIni::FindKey(int sectionIndex, const std::string& keyName) const {
    if (sectionIndex < 0 || sectionIndex >= static_cast<int>(keyIndex_.size())) {
        return -1;
    }
    const auto& index = keyIndex_[sectionIndex];
    auto it = index.find(platform::FoldedIniName(keyName));
    return it == index.end() ? -1 : it->second;
}

namespace {

// Enough of the file for its byte-order mark or the zero bytes of UTF-16.
constexpr std::size_t kEncodingProbeBytes = 4096;

// Loads the file as its first bytes say.
void LoadDetected(CLangIni& ini) {
    std::string probe;
    platform::ReadSettingsFile(ini.FileName(), probe, kEncodingProbeBytes);
    if (platform::EncodingOfFile(probe) != TextEncoding::kEightBit) {
        ini.LoadUnicode();
    } else {
        ini.Load();
    }
}

// Keeps the copy of the last file read up to date, or, when the file could
// not be read, loads that copy into `fallback`; the note to tell the user.
std::string KeepOrUseLastRead(CLangIni& ini, CLangIni& fallback) {
    const std::string copyPath = ini.FileName() + kLastReadSuffix;
    if (ini.Unreadable().empty()) {
        std::string bytes;
        std::string copy;
        if (platform::ReadSettingsFile(ini.FileName(), bytes) == platform::FileRead::kOk &&
            (platform::ReadSettingsFile(copyPath, copy) != platform::FileRead::kOk ||
             copy != bytes)) {
            platform::ReplaceFileWhole(copyPath, bytes);
        }
        return {};
    }
    fallback.SetFileName(copyPath);
    LoadDetected(fallback);
    const bool haveCopy = fallback.Unreadable().empty() && !fallback.SectionNames().empty();
    return ini.FileName() + " " + ini.Unreadable() + ": running on " +
           (haveCopy ? "the settings last read from it (" + copyPath + ")" : "the defaults") +
           "; nothing is written into it until it can be read at a start";
}

}  // namespace

StartupSettings ReadStartupSettings(CLangIni& ini, const std::string& defaultBackup) {
    LoadDetected(ini);
    CLangIni lastRead;
    const std::string unreadable = KeepOrUseLastRead(ini, lastRead);
    CLangIni& from = unreadable.empty() ? ini : lastRead;
    if (!unreadable.empty()) {
        platform::ReportOnStderr(unreadable);
        ini.AddNote(unreadable);
    }
    return TakeStartupSettings(from, ini, defaultBackup);
}

StartupSettings TakeStartupSettings(CLangIni& from, CLangIni& ini,
                                    const std::string& defaultBackup) {
    const std::string& fileName = ini.FileName();
    StartupSettings s;
    const std::string section = "setup";
    std::string path = from.GetValue(section, "path");
    if (!path.empty() && !platform::IsPathSeparator(path.back())) {
        // "data" meant the folder data, not files named data<...>.
        const std::string note = "path=" + path + " in " + fileName + " does not end in " +
                                 platform::kPathSeparator + ": taken as the folder " + path +
                                 platform::kPathSeparator;
        platform::ReportOnStderr(note);
        ini.AddNote(note);
        path.push_back(platform::kPathSeparator);
    }
    s.backupFolder = BackupFolderFromSetting(path, platform::FolderOf(fileName), defaultBackup);
    s.regStartup = DecimalToInt(from.GetValue(section, "RegStartup"));
    s.portText = from.GetValue(section, "Port");
    s.saveAsUnixFormat = DecimalToInt(from.GetValue(section, "SaveAsUnixFormat"));
    s.saveBySensors = DecimalToInt(from.GetValue(section, "SaveBySensors"));
    if (s.saveBySensors != 0 && s.saveBySensors != 1) {
        // Any other value would record nothing at all.
        platform::ReportOnStderr("SaveBySensors=" + from.GetValue(section, "SaveBySensors") +
                                 " in " + fileName +
                                 " is neither 0 nor 1: taken as 0 (one file per gateway)");
        s.saveBySensors = 0;
    }
    const std::string stale = from.GetValue(section, "StaleMinutes");
    if (!stale.empty()) {
        s.staleMinutes = std::max(0, DecimalToInt(stale));
    }
    s.metricsPort = from.GetValue(section, "MetricsPort");
    s.metricsAddress = from.GetValue(section, "MetricsAddress");
    s.mqtt.host = from.GetValue(section, "MqttHost");
    s.mqtt.port = from.GetValue(section, "MqttPort");
    s.mqtt.topic = from.GetValue(section, "MqttTopic");
    s.mqtt.clientId = from.GetValue(section, "MqttClientId");
    s.mqtt.caFile = from.GetValue(section, "MqttCaFile");
    s.mqtt.user = from.GetValue(section, "MqttUser");
    s.mqtt.passwordFile = from.GetValue(section, "MqttPasswordFile");
    s.mqtt.qos = from.GetValue(section, "MqttQos");
    s.mqtt.retainLast = from.GetValue(section, "MqttRetainLast");
    s.allowFrom = from.GetValue(section, "AllowFrom");
    s.maxConnectionsPerAddress = from.GetValue(section, "MaxConnectionsPerAddress");
    s.maxConnections = from.GetValue(section, "MaxConnections");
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
