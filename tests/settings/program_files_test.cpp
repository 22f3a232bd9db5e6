// Where Setup.ini and the default backup folder are: beside a program folder
// the user can write, else in the user's own folders (XDG on Linux, %APPDATA%
// and Documents on Windows); and what start-up registration names.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_folders.h"
#include "settings/lang_ini.h"
#include "tests/settings/settings_support.h"

namespace stowline {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

#ifndef _WIN32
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
#else
std::string DocumentsFolder() {
    wchar_t* path = nullptr;
    std::filesystem::path out;
    if (::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path) == S_OK) {
        out = path;
    }
    ::CoTaskMemFree(path);
    return out.string();
}

TEST(LocateProgramFiles, ProgramFolderWhenWritableElseAppDataAndDocuments) {
    const char* appData = std::getenv("APPDATA");
    ASSERT_NE(appData, nullptr);
    const std::string documents = DocumentsFolder();
    ASSERT_FALSE(documents.empty());
    const std::string folder = "C:\\Program Files\\Stowline\\";
    const platform::ProgramFiles beside = platform::LocateProgramFiles(folder, true);
    EXPECT_EQ(beside.settingsFile, folder + "Setup.ini");
    EXPECT_EQ(beside.defaultBackup, folder);
    EXPECT_FALSE(beside.perUser);
    const platform::ProgramFiles own = platform::LocateProgramFiles(folder, false);
    EXPECT_EQ(own.settingsFile, std::string(appData) + "\\Stowline\\Setup.ini");
    EXPECT_EQ(own.defaultBackup, documents + "\\Stowline\\");
    EXPECT_TRUE(own.perUser);
}
#endif

TEST(FolderWritable, TellsAWritableFolderFromAMissingOne) {
    TempDir dir;
    EXPECT_TRUE(platform::FolderWritable(dir.Folder()));
    EXPECT_FALSE(platform::FolderWritable(dir.File("missing/")));
    EXPECT_FALSE(platform::FolderWritable(""));
}

// The user's own folders for one test. On Linux a scratch home (HOME set, the
// XDG variables unset); on Windows the account's %APPDATA% and Documents,
// whose Stowline folders the test takes away again, and so must not find
// there before it (they could hold a real installation's settings).
class UserFolders {
  public:
    UserFolders() {
#ifdef _WIN32
        const char* appData = std::getenv("APPDATA");
        if (appData == nullptr || DocumentsFolder().empty()) {
            return;
        }
        settings = std::string(appData) + "\\Stowline\\Setup.ini";
        data = DocumentsFolder() + "\\Stowline\\";
        made_ = {std::string(appData) + "\\Stowline", DocumentsFolder() + "\\Stowline"};
        for (const std::string& f : made_) {
            if (std::filesystem::exists(f)) {
                made_.clear();
                return;
            }
        }
        // No folder this user cannot write under wine: a missing one is not
        // writable either, as Program Files is not.
        installedFolder = home_.File("Program Files\\Stowline\\");
#else
        env_.emplace(
            std::map<std::string, std::optional<std::string>>{{"HOME", home_.Path()},
                                                              {"XDG_CONFIG_HOME", std::nullopt},
                                                              {"XDG_DATA_HOME", std::nullopt}});
        settings = home_.File(".config/stowline/Setup.ini");
        data = home_.File(".local/share/stowline/");
        installedFolder = platform::kInstalledProgramFolder;
#endif
    }
    ~UserFolders() {
        for (const std::string& f : made_) {
            std::error_code ec;
            std::filesystem::remove_all(f, ec);
        }
    }
    // False when the test must not run here.
    bool Usable() const {
        return !installedFolder.empty();
    }
    // Anything made where the user's own folders are.
    bool AnythingMade() const {
#ifdef _WIN32
        for (const std::string& f : made_) {
            if (std::filesystem::exists(f)) {
                return true;
            }
        }
        return false;
#else
        return home_.Listing() != "";
#endif
    }

    std::string settings, data;   // Setup.ini, the default backup folder
    std::string installedFolder;  // a program folder the user cannot write

  private:
    TempDir home_;
    std::vector<std::string> made_;  // Windows: the folders taken away at the end
#ifndef _WIN32
    std::optional<ScopedEnv> env_;
#endif
};

// The installed program: the per-user folders are made on the first start,
// the file is found there on the next, and a "path" of the user's own is kept.
TEST(OpenStartupSettings, InstalledProgramMakesAndUsesTheUserFolders) {
    UserFolders user;
    if (!user.Usable()) {
        GTEST_SKIP() << "Stowline's per-user folders are there already";
    }
    const std::string settings = user.settings;
    const std::string data = user.data;
#ifdef _WIN32
    const std::string records = "D:\\records\\";
#else
    const std::string records = "/srv/records/";
#endif
    {
        CLangIni ini;
        StartupSettings s = OpenStartupSettings(ini, user.installedFolder);
        EXPECT_EQ(ini.FileName(), settings);
        EXPECT_EQ(s.backupFolder, data);
        EXPECT_TRUE(std::filesystem::is_directory(data));
        // The first write makes the file in the folder made for it.
        ini.WriteValue("setup", "Port", "5000");
        EXPECT_EQ(ReadBytes(settings).value_or(""), "[setup]\r\nPort=5000\r\n");
    }
    std::filesystem::remove(data);
    WriteBytes(settings, "[setup]\npath=" + records + "\nPort=5000\n");
    CLangIni ini;
    StartupSettings s = OpenStartupSettings(ini, user.installedFolder);
    EXPECT_EQ(s.portText, "5000");
    EXPECT_EQ(s.backupFolder, records);
    EXPECT_FALSE(std::filesystem::exists(data)) << "a folder nobody uses is not made";
}

TEST(OpenStartupSettings, WritableProgramFolderKeepsEverythingBesideTheProgram) {
    UserFolders user;
    if (!user.Usable()) {
        GTEST_SKIP() << "Stowline's per-user folders are there already";
    }
    TempDir prog;
    WriteBytes(prog.File("Setup.ini"), "[setup]\nPort=7000\n");
    CLangIni ini;
    StartupSettings s = OpenStartupSettings(ini, prog.Folder());
    EXPECT_EQ(ini.FileName(), prog.File("Setup.ini"));
    EXPECT_EQ(s.portText, "7000");
    EXPECT_EQ(s.backupFolder, prog.Folder());
    EXPECT_FALSE(user.AnythingMade()) << "nothing is made in the user's folders";
}

// Symbolic links and the installed command on the PATH: Linux only.
#ifndef _WIN32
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
#endif

}  // namespace
}  // namespace stowline
