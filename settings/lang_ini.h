#pragma once
// The settings reader for Setup.ini. Texts are held as UTF-8.
#include <string>
#include <unordered_map>
#include <vector>

namespace stowline {

class CLangIni {
  public:
    // The entries of one section: parallel lists, value i belongs to name i.
    struct key {
        std::vector<std::string> values;
        std::vector<std::string> names;
    };

    void SetFileName(const std::string& fileName) { fileName_ = fileName; }
    const std::string& FileName() const { return fileName_; }
    const std::string& LastError() const { return lastError_; }
    // Why the file, which exists, could not be read at the last load; "" when
    // it could (or does not exist). While it is set nothing is written into it.
    const std::string& Unreadable() const { return unreadable_; }
    // What the start-up read found wrong in the file, as said on stderr, for
    // the window to show.
    const std::vector<std::string>& Notes() const { return notes_; }
    void AddNote(const std::string& note) { notes_.push_back(note); }

    // Both return false when the file does not exist (last error untouched) or
    // cannot be opened or read (last error names the file).
    bool Load();         // 8-bit text file
    bool LoadUnicode();  // UTF-16, LE or BE as its byte-order mark says
    std::string GetValue(const std::string& section, const std::string& keyName);
    bool SetValue(const std::string& section, const std::string& keyName, const std::string& value,
                  bool create);
    // Writes the key into the file at once through the profile writer.
    bool WriteValue(const std::string& section, const std::string& keyName,
                    const std::string& value);
    // Names are found as the profile writer finds them: blanks around them
    // ignored, ASCII letters without regard to case.
    int FindSection(const std::string& section) const;
    int FindKey(int sectionIndex, const std::string& keyName) const;

    const std::vector<std::string>& SectionNames() const { return sectionNames_; }
    const std::vector<key>& SectionEntries() const { return sectionEntries_; }

  private:
    bool LoadFile(bool utf16);
    void StoreEntry(const std::string& section, const std::string& keyName,
                    const std::string& value);

    std::vector<std::string> sectionNames_;
    std::vector<key> sectionEntries_;
    std::string fileName_;
    std::string lastError_;
    std::string unreadable_;
    std::vector<std::string> notes_;
    // Folded name to index, so that files with very many entries load in linear time;
    // names are unique in their lists, so this is the first exact match.
    std::unordered_map<std::string, int> sectionIndex_;
    std::vector<std::unordered_map<std::string, int>> keyIndex_;
};

// The five settings of section "setup", after the start-up read.
struct StartupSettings {
    std::string backupFolder;  // "path", or the program folder when empty
    int regStartup = 0;
    std::string portText;
    int saveAsUnixFormat = 0;
    int saveBySensors = 0;
    // Minutes of silence after which the Gateways page marks a gateway; 0: never.
    int staleMinutes = 30;
    // Port of the metrics responder; "" (the default): none.
    std::string metricsPort;
    // Address the metrics responder listens on; "": 127.0.0.1.
    std::string metricsAddress;
    // The broker output's keys as written; MqttHost "" (the default): off.
    struct Mqtt {
        std::string host;
        std::string port;
        std::string topic;
        std::string clientId;
        std::string caFile;
        std::string user;
        std::string passwordFile;
        std::string qos;
        std::string retainLast;  // MqttRetainLast: "1" for each sensor's last value retained
    } mqtt;
    // Who may connect, as written: addresses and networks ("": everyone), and
    // the limit of open connections per address ("": none).
    std::string allowFrom;
    std::string maxConnectionsPerAddress;
    // How many connections the table holds, as written ("": the design's 99).
    std::string maxConnections;
};

// Beside Setup.ini: a copy of the file as last read, the settings used when
// the file exists but cannot be read.
inline constexpr const char* kLastReadSuffix = ".last-read";

// The start-up read: probes the first two bytes for the UTF-16 byte-order mark,
// calls LoadUnicode or Load, and takes the five keys with their defaults (an
// empty "path" gives defaultBackup).
// A file that exists but cannot be read is said on stderr (and in Notes()),
// the settings come from the copy of the last file read, or are the
// defaults, and nothing is written into the file (ini.Unreadable()).
StartupSettings ReadStartupSettings(CLangIni& ini, const std::string& defaultBackup);
// The keys of a loaded reader `from`; what is wrong goes to the notes of `ini`,
// whose file name is Setup.ini's (relative paths are taken from its folder).
StartupSettings TakeStartupSettings(CLangIni& from, CLangIni& ini,
                                    const std::string& defaultBackup);

// The program's start-up: finds where Setup.ini and the default backup folder
// are for this program folder (platform/user_folders.h), makes the per-user
// folders when they are the ones in use, points `ini` at the file and reads it.
StartupSettings OpenStartupSettings(CLangIni& ini, const std::string& programFolder);

// The Port box's text as "Port" of [setup], in memory and in the file: at each
// change of the box, and once at start-up.
void StorePortText(CLangIni& ini, const std::string& portText);

// The backup folder a "path" setting names: empty gives defaultBackup; a
// relative path is taken from settingsFolder (Setup.ini's, ending in "/").
// A ".." that climbs above the folder the path names (past its leading "..")
// is said on stderr and gives defaultBackup, so the record root stays inside
// the folder the user named.
std::string BackupFolderFromSetting(const std::string& path, const std::string& settingsFolder,
                                    const std::string& defaultBackup);

// Decimal text to integer as the C runtime's atoi does (leading white space, one
// sign, digits up to the first other character; none give 0), without overflow.
int DecimalToInt(const std::string& text);

}  // namespace stowline
