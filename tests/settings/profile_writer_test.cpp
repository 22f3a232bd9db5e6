// The profile writer: what it changes in a file and what it keeps, the file's
// encoding and line ends, the atomic replace and the failures that must leave
// the old file whole; and the round trip through the reader.
#include "platform/profile_writer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include "settings/lang_ini.h"
#include "settings_support.h"
#include "tests/common/file_size_limit.h"

namespace stowline {
namespace {

using platform::ApplyProfileWrite;
using platform::WriteProfileString;
using testing::ReadBytes;
using testing::TempDir;
using testing::Utf16File;
using testing::WriteBytes;

struct WriteCase {
    const char* name;
    std::string before;
    std::string section, key, value;
    std::string after;
};

TEST(ProfileWriter, WhatChangesAndWhatStays) {
    const WriteCase cases[] = {
        {"new file gets CR LF", "", "setup", "Port", "5000", "[setup]\r\nPort=5000\r\n"},
        {"value replaced in place",
         "; Stowline\r\n[setup]\r\npath=/a/\r\nPort=1\r\nRegStartup=0\r\n", "setup", "Port", "2",
         "; Stowline\r\n[setup]\r\npath=/a/\r\nPort=2\r\nRegStartup=0\r\n"},
        {"names matched without case and surrounding spaces; LF kept", "[ SETUP ]\nport = 1\n",
         "setup", "Port", "2", "[ SETUP ]\nport = 2\n"},
        {"the line keeps its spelling of key and blanks", "[setup]\r\n\tPORT\t=\t1 \r\nx=1\r\n",
         "setup", "Port", "5000", "[setup]\r\n\tPORT\t=\t5000\r\nx=1\r\n"},
        {"key added after the section's last entry",
         "[setup]\r\npath=/a/\r\n\r\n; net\r\n[net]\r\nx=1\r\n", "setup", "Port", "2",
         "[setup]\r\npath=/a/\r\nPort=2\r\n\r\n; net\r\n[net]\r\nx=1\r\n"},
        {"key added under a header without entries", "[setup]\n;Port=1\n[x]\n", "setup", "Port",
         "2", "[setup]\nPort=2\n;Port=1\n[x]\n"},
        {"section added at the end", "[other]\nx=1\n", "setup", "Port", "2",
         "[other]\nx=1\n[setup]\nPort=2\n"},
        {"unterminated last line gets its line end", "[setup]\r\npath=/a/", "setup", "Port", "2",
         "[setup]\r\npath=/a/\r\nPort=2\r\n"},
        {"unterminated last line before a new section", "x=1", "setup", "Port", "2",
         "x=1\r\n[setup]\r\nPort=2\r\n"},
        {"repeated key: the last one, which the reader uses", "[setup]\nPort=1\nPort=3\n", "setup",
         "Port", "2", "[setup]\nPort=1\nPort=2\n"},
        {"repeated section: the last key line across both",
         "[setup]\nPort=1\n[x]\n[setup]\nPort=3\n", "setup", "Port", "2",
         "[setup]\nPort=1\n[x]\n[setup]\nPort=2\n"},
        {"[Setup] alone is written into", "[Setup]\nPort=1\n", "setup", "Port", "2",
         "[Setup]\nPort=2\n"},
        {"headers differing in case are one section, as for the reader",
         "[Setup]\nPort=1\n[setup]\npath=/a/\n", "setup", "Port", "2",
         "[Setup]\nPort=2\n[setup]\npath=/a/\n"},
        {"a header with a blank after the ] is the header, as for the reader", "[setup] \nPort=1\n",
         "setup", "Port", "2", "[setup] \nPort=2\n"},
        {"a key spelled two ways: the first spelling's last line, which the reader uses",
         "[setup]\nPort=1\nport=3\nPort=4\nport=5\n", "setup", "Port", "2",
         "[setup]\nPort=1\nport=3\nPort=2\nport=5\n"},
        {"CR-only line ends kept", "[setup]\rpath=/a/\r", "setup", "Port", "2",
         "[setup]\rpath=/a/\rPort=2\r"},
        {"a last line's CR kept", "[x]\r\ny=1\r\n[setup]\r\nPort=1\r", "setup", "Port", "2",
         "[x]\r\ny=1\r\n[setup]\r\nPort=2\r"},
        {"UTF-16 without byte-order mark stays so", Utf16File(u"[setup]\r\nPort=1\r\n").substr(2),
         "setup", "Port", "2", Utf16File(u"[setup]\r\nPort=2\r\n").substr(2)},
        {"lines without = and comments never match", "[setup]\nPort\n;Port=1\n", "setup", "Port",
         "2", "[setup]\nPort\nPort=2\n;Port=1\n"},
        {"Latin-1 line matched; the new line is UTF-8", "[setup]\npath=/M\xFCller/\nk=\xFC\n",
         "setup", "path", "/M\xC3\xBCller/x/", "[setup]\npath=/M\xC3\xBCller/x/\nk=\xFC\n"},
        {"line with a zero byte matched and replaced whole",
         std::string("[setup]\nPort=1\0junk\nk=1\n", 24), "setup", "Port", "2",
         "[setup]\nPort=2\nk=1\n"},
        {"empty value", "[setup]\npath=/a/\n", "setup", "path", "", "[setup]\npath=\n"},
        {"UTF-8 byte-order mark kept, the section found behind it",
         "\xEF\xBB\xBF[setup]\r\nPort=1\r\n", "setup", "Port", "2",
         "\xEF\xBB\xBF[setup]\r\nPort=2\r\n"},
        {"lone UTF-8 byte-order mark stays first", "\xEF\xBB\xBF", "setup", "Port", "2",
         "\xEF\xBB\xBF[setup]\r\nPort=2\r\n"},
        {"UTF-16 replace", Utf16File(u"[setup]\r\nPort=1\r\n"), "setup", "Port", "2",
         Utf16File(u"[setup]\r\nPort=2\r\n")},
        {"UTF-16BE stays UTF-16BE", testing::Utf16BeFile(u"[setup]\r\nPort = 1\r\n"), "setup",
         "path", "/d\xC3\xA4ta/",
         testing::Utf16BeFile(u"[setup]\r\nPort = 1\r\npath=/d\u00e4ta/\r\n")},
        {"UTF-16BE replace", testing::Utf16BeFile(u"[setup]\r\nPort = 1\r\n"), "setup", "Port", "2",
         testing::Utf16BeFile(u"[setup]\r\nPort = 2\r\n")},
        {"lone byte-order mark stays UTF-16", "\xFF\xFE", "setup", "path", "/d\xC3\xA4ta/",
         Utf16File(u"[setup]\r\npath=/d\u00e4ta/\r\n")},
        {"UTF-16 odd byte stays last, non-BMP value", Utf16File(u"[setup]\nx=1") + "Z", "setup",
         "Port", "\xF0\x9F\x98\x80", Utf16File(u"[setup]\nx=1\nPort=\U0001F600\n") + "Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplyProfileWrite(c.before, c.section, c.key, c.value), c.after) << c.name;
    }
}

// A hand-written file: every line the program does not change must stay as
// it was, and the next start must read the new values back.
TEST(ProfileWriter, RoundTripThroughTheReader) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        bool utf16;
    };
    const Case cases[] = {
        {"8-bit",
         "; written by hand\r\n"
         "[network]\r\n"
         "Port=9\r\n"
         "\r\n"
         "[setup]\r\n"
         "path=/M\xFCller/\r\n"
         "  # odd line\r\n"
         "Port=5000\r\n"
         "[trailer]\r\n"
         "x = y",
         "; written by hand\r\n"
         "[network]\r\n"
         "Port=9\r\n"
         "\r\n"
         "[setup]\r\n"
         "path=/data/b\xC3\xBC/\r\n"
         "  # odd line\r\n"
         "Port=6000\r\n"
         "SaveBySensors=1\r\n"
         "[trailer]\r\n"
         "x = y",
         false},
        {"UTF-16", Utf16File(u";c\r\n[setup]\r\nPort=5000\r\npath=/a/\r\n"),
         Utf16File(u";c\r\n[setup]\r\nPort=6000\r\npath=/data/b\u00fc/\r\nSaveBySensors=1\r\n"),
         true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        CLangIni ini;
        ini.SetFileName(dir.File("Setup.ini"));
        WriteBytes(ini.FileName(), c.before);
        ReadStartupSettings(ini, dir.Folder());
        for (auto [key, value] : {std::pair{"Port", "6000"}, std::pair{"path", "/data/b\xC3\xBC/"},
                                  std::pair{"SaveBySensors", "1"}}) {
            ini.SetValue("setup", key, value, true);
            EXPECT_TRUE(ini.WriteValue("setup", key, value)) << c.name << " " << key;
        }
        EXPECT_EQ(ReadBytes(ini.FileName()), c.after) << c.name;

        CLangIni next;
        next.SetFileName(ini.FileName());
        StartupSettings s = ReadStartupSettings(next, dir.Folder());
        EXPECT_EQ(s.portText, "6000") << c.name;
        EXPECT_EQ(s.backupFolder, "/data/b\xC3\xBC/") << c.name;
        EXPECT_EQ(s.saveBySensors, 1) << c.name;
        EXPECT_EQ(testing::Dump(next), testing::Dump(ini)) << c.name;
        EXPECT_EQ(dir.Listing(), "Setup.ini Setup.ini.last-read ")
            << c.name << ": no temporary file left";
    }
}

// File modes, the umask and symbolic links as the writer keeps them: Linux only.
#ifndef _WIN32
TEST(ProfileWriter, KeepsPermissionBitsAndSymbolicLinks) {
    TempDir dir;
    std::string file = dir.File("Setup.ini");
    WriteBytes(file, "[setup]\nPort=1\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(WriteProfileString("setup", "Port", "2", file));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets the usual mode under the umask, not mkstemp's 0600.
    mode_t old = umask(027);
    std::string fresh = dir.File("New.ini");
    bool written = WriteProfileString("setup", "Port", "2", fresh);
    umask(old);
    ASSERT_TRUE(written);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a link, the file it points to is replaced and the link stays.
    std::filesystem::create_directory(dir.File("real"));
    WriteBytes(dir.File("real/Setup.ini"), "[setup]\nPort=1\n");
    std::filesystem::create_symlink("real/Setup.ini", dir.File("Link.ini"));
    ASSERT_TRUE(WriteProfileString("setup", "Port", "3", dir.File("Link.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("Link.ini")));
    EXPECT_EQ(ReadBytes(dir.File("real/Setup.ini")), "[setup]\nPort=3\n");
}
#endif

TEST(ProfileWriter, FailuresLeaveTheOldFileWhole) {
    const std::string old = "[setup]\r\nPort=1\r\n";
    struct Case {
        const char* name;
        std::string file;  // relative to the scratch folder
        std::string key, value;
    };
    const Case cases[] = {
        {"read-only file", "ro/Setup.ini", "Port", "2"},
        {"folder that is a plain file", "plain/Setup.ini", "Port", "2"},
        {"missing folder", "missing/Setup.ini", "Port", "2"},
        {"a folder in the file's place", "dir/Setup.ini", "Port", "2"},
        {"value with a line feed", "ok/Setup.ini", "Port", "2\n[x]"},
        {"value with a carriage return", "ok/Setup.ini", "Port", "2\r"},
        {"key with =", "ok/Setup.ini", "Po=rt", "2"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const char* sub : {"ro", "ok", "dir"}) {
            std::filesystem::create_directory(dir.File(sub));
        }
        WriteBytes(dir.File("ro/Setup.ini"), old);
        // Read-only: mode 0444 on Linux, the read-only attribute on Windows.
        std::error_code ec;
        std::filesystem::permissions(dir.File("ro/Setup.ini"),
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read,
                                     ec);
        ASSERT_FALSE(ec) << ec.message();
        WriteBytes(dir.File("ok/Setup.ini"), old);
        WriteBytes(dir.File("plain"), old);
        std::filesystem::create_directory(dir.File("dir/Setup.ini"));

        EXPECT_FALSE(WriteProfileString("setup", c.key, c.value, dir.File(c.file))) << c.name;
        EXPECT_EQ(ReadBytes(dir.File("ro/Setup.ini")), old) << c.name;
        EXPECT_EQ(ReadBytes(dir.File("ok/Setup.ini")), old) << c.name;
        EXPECT_EQ(ReadBytes(dir.File("plain")), old) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.File("missing"))) << c.name;
        EXPECT_EQ(dir.Listing(), "dir ok plain ro ") << c.name;
        EXPECT_EQ(dir.Listing("ro") + dir.Listing("ok"), "Setup.ini Setup.ini ") << c.name;
    }
}

// A write that runs out of room (here a file size limit, which fails the
// write as a full disk does) leaves the old file and no temporary file.
TEST(ProfileWriter, FailingWriteLeavesNoCutFile) {
    TempDir dir;
    std::string file = dir.File("Setup.ini");
    const std::string old = "[setup]\r\nPort=1\r\n";
    WriteBytes(file, old);
    const std::string big(4096, 'x');

    bool written = true;
    {
        testing::ScopedFileSizeLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        written = WriteProfileString("setup", "path", big, file);
    }

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(file), old);
    EXPECT_EQ(dir.Listing(), "Setup.ini ");
}

TEST(LangIniWriteValue, ReturnsTheWritersResult) {
    TempDir dir;
    CLangIni ini;
    EXPECT_FALSE(ini.WriteValue("setup", "Port", "1")) << "no file name";
    ini.SetFileName(dir.File("Setup.ini"));
    EXPECT_TRUE(ini.WriteValue("setup", "Port", "1"));
    EXPECT_EQ(ReadBytes(ini.FileName()), "[setup]\r\nPort=1\r\n");
    ini.SetFileName(dir.File("none/Setup.ini"));
    EXPECT_FALSE(ini.WriteValue("setup", "Port", "1"));
}

}  // namespace
}  // namespace stowline
