// Where Setup.ini and the default backup folder are: beside a program folder
// the user can write, else in the user's XDG folders; and what start-up
// registration names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/user_folders.h"
#include "settings/lang_ini.h"
#include "tests/settings/settings_support.h"

namespace stowline {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Sets or unsets environment variables for one scope.
class ScopedEnv {
  public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            Set(name, value);
        }
    }

  private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LocateProgramFiles, ProgramFolderWhenWritableElseTheXdgFolders) {
    const std::string installed = platform::kInstalledProgramFolder;
    ASSERT_EQ(installed, "/opt/stowline/");
    struct Case {
        const char* name;
        std::string folder;
        bool writable;
        std::optional<std::string> config, data;  // XDG_CONFIG_HOME, XDG_DATA_HOME
        std::string settings, backup;
        bool perUser;
    };
    const std::optional<std::string> unset;
    const Case cases[] = {
        {"build folder", "/w/build/stowline/", true, "/x/cfg", "/x/data",
         "/w/build/stowline/Setup.ini", "/w/build/stowline/", false},
        {"read-only copy, XDG set", "/srv/stowline/", false, "/x/cfg", "/x/data",
         "/x/cfg/stowline/Setup.ini", "/x/data/stowline/", true},
        {"read-only copy, XDG unset", "/srv/stowline/", false, unset, unset,
         "/home/u/.config/stowline/Setup.ini", "/home/u/.local/share/stowline/", true},
        {"relative XDG values are ignored", "/srv/stowline/", false, "cfg", "data/",
         "/home/u/.config/stowline/Setup.ini", "/home/u/.local/share/stowline/", true},
        {"trailing slashes", "/srv/stowline/", false, "/x/cfg//", "/x/data/",
         "/x/cfg/stowline/Setup.ini", "/x/data/stowline/", true},
        {"installed folder, written by root", installed, true, unset, unset,
         "/home/u/.config/stowline/Setup.ini", "/home/u/.local/share/stowline/", true},
    };
    for (const auto& c : cases) {
        ScopedEnv env(
            {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", c.config}, {"XDG_DATA_HOME", c.data}});
        const platform::ProgramFiles got = platform::LocateProgramFiles(c.folder, c.writable);
        EXPECT_EQ(got.settingsFile, c.settings) << c.name;
        EXPECT_EQ(got.defaultBackup, c.backup) << c.name;
        EXPECT_EQ(got.perUser, c.perUser) << c.name;
    }
}

TEST(FolderWritable, TellsAWritableFolderFromAMissingOne) {
    TempDir dir;
    EXPECT_TRUE(platform::FolderWritable(dir.Folder()));
    EXPECT_FALSE(platform::FolderWritable(dir.File("missing/")));
    EXPECT_FALSE(platform::FolderWritable(""));
}

// The installed program: the per-user folders are made on the first start,
// the file is found there on the next, and a "path" of the user's own is kept.
TEST(OpenStartupSettings, InstalledProgramMakesAndUsesTheUserFolders) {
    TempDir home;
    ScopedEnv env({{"HOME", home.Path()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt}});
    const std::string settings = home.File(".config/stowline/Setup.ini");
    const std::string data = home.File(".local/share/stowline/");
    {
        CLangIni ini;
        StartupSettings s = OpenStartupSettings(ini, platform::kInstalledProgramFolder);
        EXPECT_EQ(ini.FileName(), settings);
        EXPECT_EQ(s.backupFolder, data);
        EXPECT_TRUE(std::filesystem::is_directory(data));
        // The first write makes the file in the folder made for it.
        ini.WriteValue("setup", "Port", "5000");
        EXPECT_EQ(ReadBytes(settings).value_or(""), "[setup]\r\nPort=5000\r\n");
    }
    std::filesystem::remove(data);
    WriteBytes(settings, "[setup]\npath=/srv/records/\nPort=5000\n");
    CLangIni ini;
    StartupSettings s = OpenStartupSettings(ini, platform::kInstalledProgramFolder);
    EXPECT_EQ(s.portText, "5000");
    EXPECT_EQ(s.backupFolder, "/srv/records/");
    EXPECT_FALSE(std::filesystem::exists(data)) << "a folder nobody uses is not made";
}

TEST(OpenStartupSettings, WritableProgramFolderKeepsEverythingBesideTheProgram) {
    TempDir prog, home;
    ScopedEnv env({{"HOME", home.Path()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt}});
    WriteBytes(prog.File("Setup.ini"), "[setup]\nPort=7000\n");
    CLangIni ini;
    StartupSettings s = OpenStartupSettings(ini, prog.Folder());
    EXPECT_EQ(ini.FileName(), prog.File("Setup.ini"));
    EXPECT_EQ(s.portText, "7000");
    EXPECT_EQ(s.backupFolder, prog.Folder());
    EXPECT_EQ(home.Listing(), "") << "nothing is made in the home folder";
}

TEST(LaunchCommand, TheInstalledCommandOnlyWhenItLeadsToThisProgram) {
    TempDir dir;
    const std::string exe = dir.File("stowline");
    const std::string other = dir.File("other");
    WriteBytes(exe, "x");
    WriteBytes(other, "x");
    std::filesystem::create_symlink(exe, dir.File("to-exe"));
    std::filesystem::create_symlink(other, dir.File("to-other"));
    std::filesystem::create_symlink(dir.File("to-exe"), dir.File("to-link"));
    EXPECT_EQ(platform::LaunchCommand(exe, dir.File("to-exe")), dir.File("to-exe"));
    EXPECT_EQ(platform::LaunchCommand(exe, dir.File("to-link")), dir.File("to-link"));
    EXPECT_EQ(platform::LaunchCommand(exe, dir.File("to-other")), exe);
    EXPECT_EQ(platform::LaunchCommand(exe, dir.File("missing")), exe);
    EXPECT_EQ(platform::LaunchCommand(dir.File("gone"), dir.File("missing")), dir.File("gone"));
}

}  // namespace
}  // namespace stowline
