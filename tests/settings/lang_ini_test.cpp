// The settings reader: the line rules, both encodings, lookups and their
// errors, the decimal conversion and the start-up read.
#include <gtest/gtest.h>

#include <climits>

#include "platform/program_folder.h"
#include "settings/lang_ini.h"
#include "settings_support.h"

namespace stowline {
namespace {

using testing::Dump;
using testing::LoadBytes;
using testing::TempDir;
using testing::Utf16File;
using testing::WriteBytes;

struct ParseCase {
    const char* name;
    std::string file;
    std::string dump;  // every section and entry the reader holds afterwards
};

TEST(LangIniLoad, LineRules) {
    const ParseCase cases[] = {
        {"blanks around = are no part of key or value",
         "[setup]\r\nPort = 5000\r\n\t path\t=\t/a b/ \t\r\n", "[setup]\nPort=5000\npath=/a b/\n"},
        {"blanks after a header ignored", "k=1\n[setup] \t\nPort=1\n",
         "[]\nk=1\n[setup]\nPort=1\n"},
        {"doubled brackets", "[[setup]]\nPort=1\n", "[setup]\nPort=1\n"},
        {"all leading [ and trailing ] stripped, inner ones kept", "[[a]]b]]\nk=1\n",
         "[a]]b]\nk=1\n"},
        {"case is kept", "[Setup]\nport=1\n", "[Setup]\nport=1\n"},
        {"; only first; # never", "[s]\n;a=1\n ;b=2\n#c=3\n", "[s]\n;b=2\n#c=3\n"},
        {"value holding =", "[setup]\npath=C:\\a=b\\\n", "[setup]\npath=C:\\a=b\\\n"},
        {"entries above any header", "Port=1\n[setup]\nPort=2\n", "[]\nPort=1\n[setup]\nPort=2\n"},
        {"repeated key: last wins, first position", "[s]\nA=1\nB=2\nA=3\n", "[s]\nA=3\nB=2\n"},
        {"repeated section continues the first", "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=4\n",
         "[a]\nx=4\nz=3\n[b]\ny=2\n"},
        {"lines without = under the empty key", "[s]\nhello\nworld\n", "[s]\n=world\n"},
        {"header without entries makes no section", "[empty]\n[s]\nk=v\n", "[s]\nk=v\n"},
        {"empty header name; lone brackets are entries", "[]\nk=1\n[\n]\n", "[]\nk=1\n=]\n"},
        {"a CR ends a line before LF and at the end of the text; last line needs no LF",
         "[s]\r\na=1\r\nb=x\ry\r\n\r\nc=2\r", "[s]\na=1\nb=x\ry\nc=2\n"},
        {"CR-only line ends", "[setup]\rPort=1\r\rpath=/a/\r", "[setup]\nPort=1\npath=/a/\n"},
        {"UTF-16LE without byte-order mark, found by its zero bytes",
         Utf16File(u"[setup]\r\nPort=1\r\n").substr(2), "[setup]\nPort=1\n"},
        {"UTF-16BE without byte-order mark", testing::Utf16BeFile(u"[setup]\nPort=1\n").substr(2),
         "[setup]\nPort=1\n"},
        {"a key spelled two ways: the first spelling only", "[setup]\nPort=1\nport=2\nPort=3\n",
         "[setup]\nPort=3\n"},
        {"sections differing in case are one, as the writer sees them",
         "[Setup]\nPort=1\n[ setup ]\npath=/a/\n", "[Setup]\nPort=1\npath=/a/\n"},
        {"zero byte ends the line's text", std::string("[s]\nk=ab\0cd\n\0[x]\nn=1", 20),
         "[s]\nk=ab\nn=1\n"},
        {"empty file", "", ""},
        {"UTF-8 byte-order mark skipped, first header found", "\xEF\xBB\xBF[setup]\nPort=1\n",
         "[setup]\nPort=1\n"},
        {"only at the very start", "[s]\n\xEF\xBB\xBFk=1\n", "[s]\n\xEF\xBB\xBFk=1\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CLangIni ini = LoadBytes(dir, c.file);
        EXPECT_EQ(Dump(ini), c.dump) << c.name;
    }
}

TEST(LangIniLoad, EightBitLinesAreUtf8OrLatin1) {
    TempDir dir;
    CLangIni ini = LoadBytes(dir,
                             "[s]\n"
                             "latin=M\xFCller\n"     // not UTF-8: byte by byte
                             "utf8=M\xC3\xBCller\n"  // valid UTF-8: as it is
                             "mixed=\xC3\xBC\xFC\n"  // one bad byte makes the line Latin-1
                             "c1=\x80\n"             // 0x80 is U+0080
                             "[Gr\xFC\xDF"
                             "e]\nk=1\n");  // names too
    EXPECT_EQ(ini.GetValue("s", "latin"), "M\xC3\xBCller");
    EXPECT_EQ(ini.GetValue("s", "utf8"), "M\xC3\xBCller");
    EXPECT_EQ(ini.GetValue("s", "mixed"), "\xC3\x83\xC2\xBC\xC3\xBC");
    EXPECT_EQ(ini.GetValue("s", "c1"), "\xC2\x80");
    EXPECT_EQ(ini.GetValue("Gr\xC3\xBC\xC3\x9F"
                           "e",
                           "k"),
              "1");
}

TEST(LangIniLoad, Utf16FileGivesTheSameSettingsAsEightBit) {
    const std::u16string wide =
        u"; comment\r\n[[setup]]\r\npath=/home/j\u00fcrgen/a=b/\r\nPort=5000\r\n"
        u"Port = 1\r\nno equals\r\n[x]\n\u00e9=\U0001F600\r\nlast=1";
    const std::string narrow =
        "; comment\r\n[[setup]]\r\npath=/home/j\xC3\xBCrgen/a=b/\r\nPort=5000\r\n"
        "Port = 1\r\nno equals\r\n[x]\n\xC3\xA9=\xF0\x9F\x98\x80\r\nlast=1";
    TempDir dir;
    CLangIni a = LoadBytes(dir, narrow);
    CLangIni b;
    b.SetFileName(dir.File("Setup.ini"));
    WriteBytes(b.FileName(), Utf16File(wide));
    EXPECT_TRUE(b.LoadUnicode());
    EXPECT_EQ(Dump(b), Dump(a));
    EXPECT_EQ(b.GetValue("setup", "path"), "/home/j\xC3\xBCrgen/a=b/");
    EXPECT_EQ(b.GetValue("x", "\xC3\xA9"), "\xF0\x9F\x98\x80");
}

TEST(LangIniLoad, Utf16Oddities) {
    struct Case {
        const char* name;
        std::string file;
        std::string dump;
    };
    const Case cases[] = {
        {"lone byte-order mark", "\xFF\xFE", ""},
        {"unpaired surrogates become U+FFFD",
         Utf16File(std::u16string(u"[s]\nhi=") + char16_t(0xD800) + u"x" + char16_t(0xDC00)),
         "[s]\nhi=\xEF\xBF\xBDx\xEF\xBF\xBD\n"},
        {"odd byte at the end ignored", Utf16File(u"[s]\nk=v") + "A", "[s]\nk=v\n"},
        {"zero character ends the line",
         Utf16File(std::u16string(u"[s]\nk=ab") + char16_t(0) + u"cd\nn=1"), "[s]\nk=ab\nn=1\n"},
        {"lone CR kept, CR LF dropped", Utf16File(u"[s]\r\nk=a\rb\r\n"), "[s]\nk=a\rb\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CLangIni ini = LoadBytes(dir, c.file, /*unicode=*/true);
        EXPECT_EQ(Dump(ini), c.dump) << c.name;
    }
}

TEST(LangIniLoad, MissingAndUnopenableFiles) {
    TempDir dir;
    CLangIni ini;
    ini.SetFileName(dir.File("Setup.ini"));
    ini.GetValue("x", "y");
    const std::string before = ini.LastError();
    EXPECT_FALSE(ini.Load());
    EXPECT_FALSE(ini.LoadUnicode());
    EXPECT_EQ(ini.LastError(), before) << "a missing file records nothing";

    ini.SetFileName(dir.File("nofolder/Setup.ini"));
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(ini.LastError(), before);

    // A folder in the file's place exists but cannot be opened as a file.
    ini.SetFileName(dir.Folder());
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(ini.LastError(), "Unable to open file: \"" + dir.Folder() + "\"!!");
    EXPECT_TRUE(ini.SectionNames().empty());
}

TEST(LangIni, LookupsAndTheirErrors) {
    CLangIni ini;
    EXPECT_EQ(ini.LastError(), "");
    EXPECT_EQ(ini.GetValue("setup", "Port"), "");
    EXPECT_EQ(ini.LastError(), "Unable to locate specified key: [setup]");

    EXPECT_FALSE(ini.SetValue("setup", "Port", "1", false)) << "no section, no create";
    EXPECT_EQ(ini.FindSection("setup"), -1);
    EXPECT_TRUE(ini.SetValue("setup", "Port", "1", true));
    EXPECT_FALSE(ini.SetValue("setup", "path", "/x/", false)) << "no key, no create";
    EXPECT_EQ(ini.FindKey(0, "path"), -1);
    EXPECT_TRUE(ini.SetValue("setup", "Port", "2", false)) << "existing key needs no create";
    EXPECT_EQ(ini.GetValue("setup", "Port"), "2");

    EXPECT_EQ(ini.GetValue(" SETUP", "port"), "2") << "names are found as the writer finds them";
    EXPECT_EQ(ini.GetValue("setup", "path"), "");
    EXPECT_EQ(ini.LastError(), "Unable to locate specified value: path.");

    EXPECT_TRUE(ini.SetValue("other", "k", "v", true));
    EXPECT_EQ(ini.FindSection("setup"), 0);
    EXPECT_EQ(ini.FindSection("other"), 1);
    EXPECT_EQ(ini.FindKey(1, "k"), 0);
    EXPECT_EQ(ini.FindKey(-1, "k"), -1);
    EXPECT_EQ(ini.FindKey(7, "k"), -1);
}

TEST(DecimalToInt, AtoiRulesWithoutOverflow) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"0", 0},
        {"1", 1},
        {"2", 2},
        {"  42abc", 42},
        {"\t\n\v\f\r 7", 7},
        {"+5", 5},
        {"-5", -5},
        {"--1", 0},
        {"+-1", 0},
        {" + 5", 0},
        {"abc", 0},
        {"1 2", 1},
        {"\xC2\xA0"
         "3",
         0},  // a no-break space is no white space here
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"000000000000000000000000012", 12},
        {"99999999999999999999999999999", INT_MAX},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(DecimalToInt(text), want) << '"' << text << '"';
    }
}

TEST(ReadStartupSettings, ValuesDefaultsAndTheProgramFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file at all
        StartupSettings want;             // backupFolder "" stands for the program folder
    };
    const Case cases[] = {
        {"no file", std::nullopt, {"", 0, "", 0, 0, 30, "", "", {}, "", "", ""}},
        {"all keys",
         "[setup]\r\npath=/data/rtu/\r\nRegStartup=1\r\nPort=5000\r\nSaveAsUnixFormat=1\r\n"
         "SaveBySensors=1\r\n",
         {"/data/rtu/", 1, "5000", 1, 1, 30, "", "", {}, "", "", ""}},
        {"empty path and integers by decimal conversion",
         "[setup]\npath=\nRegStartup= 1x\nSaveBySensors=01\nSaveAsUnixFormat=yes\n",
         {"", 1, "", 0, 1, 30, "", "", {}, "", "", ""}},
        {"SaveBySensors neither 0 nor 1 is 0",
         "[setup]\nSaveBySensors=2\n",
         {"", 0, "", 0, 0, 30, "", "", {}, "", "", ""}},
        {"SaveBySensors negative is 0",
         "[setup]\nSaveBySensors=-3\n",
         {"", 0, "", 0, 0, 30, "", "", {}, "", "", ""}},
        {"spaces around = as written by hand",
         "[setup]\nPort = 5000\n",
         {"", 0, "5000", 0, 0, 30, "", "", {}, "", "", ""}},
        {"[Setup] is the section setup",
         "[Setup]\npath=/x/\nPort=1\nRegStartup=1\n",
         {"/x/", 1, "1", 0, 0, 30, "", "", {}, "", "", ""}},
        {"a path without trailing separator is that folder",
         "[setup]\npath=/srv/data\n",
         {std::string("/srv/data") + platform::kPathSeparator,
          0,
          "",
          0,
          0,
          30,
          "",
          "",
          {},
          "",
          "",
          ""}},
        {"one byte only", "\xFF", {"", 0, "", 0, 0, 30, "", "", {}, "", "", ""}},
        {"UTF-16 file through the probe",
         Utf16File(u"[setup]\r\npath=/d\u00e4ta/\r\nPort=6000\r\nSaveAsUnixFormat=1\r\n"),
         {"/d\xC3\xA4ta/", 0, "6000", 1, 0, 30, "", "", {}, "", "", ""}},
        {"UTF-16BE file through the probe",
         testing::Utf16BeFile(
             u"[setup]\r\npath=/d\u00e4ta/\r\nPort=6000\r\nSaveAsUnixFormat=1\r\n"),
         {"/d\xC3\xA4ta/", 0, "6000", 1, 0, 30, "", "", {}, "", "", ""}},
        {"StaleMinutes and MetricsPort",
         "[setup]\nStaleMinutes=5\nMetricsPort=9101\n",
         {"", 0, "", 0, 0, 5, "9101", "", {}, "", "", ""}},
        {"AllowFrom and MaxConnectionsPerAddress, as written",
         "[setup]\nAllowFrom=10.0.0.0/8, 192.168.1.7\nMaxConnectionsPerAddress=4\n",
         {"", 0, "", 0, 0, 30, "", "", {}, "10.0.0.0/8, 192.168.1.7", "4", ""}},
        {"StaleMinutes 0 turns marking off",
         "[setup]\nStaleMinutes=0\nMetricsPort=\n",
         {"", 0, "", 0, 0, 0, "", "", {}, "", "", ""}},
        {"MetricsAddress and the broker output's keys, as written",
         "[setup]\nMetricsAddress=0.0.0.0\nMqttHost=broker.example\nMqttPort=8884\n"
         "MqttTopic=site/a\nMqttClientId=c1\nMqttCaFile=ca.crt\nMqttUser=u\n"
         "MqttPasswordFile=pw\nMqttQos=0\n",
         {"",
          0,
          "",
          0,
          0,
          30,
          "",
          "0.0.0.0",
          {"broker.example", "8884", "site/a", "c1", "ca.crt", "u", "pw", "0", ""},
          "",
          "",
          ""}},
        {"MaxConnections, as written",
         "[setup]\nMaxConnections=10000\n",
         {"", 0, "", 0, 0, 30, "", "", {}, "", "", "10000"}},
        {"StaleMinutes negative is off too",
         "[setup]\nStaleMinutes=-4\n",
         {"", 0, "", 0, 0, 0, "", "", {}, "", "", ""}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CLangIni ini;
        ini.SetFileName(dir.File("Setup.ini"));
        if (c.file) {
            WriteBytes(ini.FileName(), *c.file);
        }
        StartupSettings got = ReadStartupSettings(ini, "/opt/stowline/");
        std::string folder = c.want.backupFolder.empty() ? "/opt/stowline/" : c.want.backupFolder;
        EXPECT_EQ(got.backupFolder, folder) << c.name;
        EXPECT_EQ(got.regStartup, c.want.regStartup) << c.name;
        EXPECT_EQ(got.portText, c.want.portText) << c.name;
        EXPECT_EQ(got.saveAsUnixFormat, c.want.saveAsUnixFormat) << c.name;
        EXPECT_EQ(got.saveBySensors, c.want.saveBySensors) << c.name;
        EXPECT_EQ(got.staleMinutes, c.want.staleMinutes) << c.name;
        EXPECT_EQ(got.metricsPort, c.want.metricsPort) << c.name;
        EXPECT_EQ(got.metricsAddress, c.want.metricsAddress) << c.name;
        EXPECT_EQ(got.maxConnections, c.want.maxConnections) << c.name;
        const auto& m = got.mqtt;
        const auto& w = c.want.mqtt;
        EXPECT_EQ((std::vector<std::string>{m.host, m.port, m.topic, m.clientId, m.caFile, m.user,
                                            m.passwordFile, m.qos}),
                  (std::vector<std::string>{w.host, w.port, w.topic, w.clientId, w.caFile, w.user,
                                            w.passwordFile, w.qos}))
            << c.name;
        EXPECT_EQ(got.allowFrom, c.want.allowFrom) << c.name;
        EXPECT_EQ(got.maxConnectionsPerAddress, c.want.maxConnectionsPerAddress) << c.name;
    }
}

}  // namespace
}  // namespace stowline

namespace stowline {
namespace {

// A relative path is taken from the folder of Setup.ini; a ".." may lead to
// the named folder but never out of it.
TEST(BackupFolderFromSetting, RelativeFromTheSettingsFolderAndNoClimbingOut) {
    const struct {
        std::string path;
        std::string want;  // "default": the default backup folder
    } cases[] = {
        {"", "default"},
        {"/srv/data/", "/srv/data/"},
        {"data/", "/etc/stow/data/"},
        {"./data/", "/etc/stow/./data/"},
        {"../x/", "/etc/stow/../x/"},
        {"../../x/y/../z/", "/etc/stow/../../x/y/../z/"},
        {"data", "/etc/stow/data"},        // the record root is then dataKorvane
        {"data/..", "/etc/stow/data/.."},  // a name: data/..Korvane
        {"data/../", "/etc/stow/data/../"},
        {"data/../../../", "default"},
        {"data/x/../../../", "default"},
        {"/srv/data/../../../etc/", "default"},
        {"/../", "default"},
        {"a//b/./../", "/etc/stow/a//b/./../"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want == "default" ? "/opt/stowline/" : c.want,
                  BackupFolderFromSetting(c.path, "/etc/stow/", "/opt/stowline/"))
            << c.path;
    }
}

}  // namespace
}  // namespace stowline
