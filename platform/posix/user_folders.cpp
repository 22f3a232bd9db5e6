#include "platform/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace stowline::platform {

const char* const kInstalledProgramFolder = STOWLINE_INSTALLED_PROGRAM_FOLDER;
const char* const kInstalledCommand = STOWLINE_INSTALLED_COMMAND;
const char* const kUserSettingsText = "~/.config/stowline/Setup.ini";

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// An XDG base directory: the variable when it holds an absolute path, else
// the home folder with the default below it.
std::string XdgBase(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return WithoutTrailingSlashes(value);
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : WithoutTrailingSlashes(home) + belowHome;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::string XdgConfigHome() {
    return XdgBase("XDG_CONFIG_HOME", "/.config");
}

std::string XdgDataHome() {
    return XdgBase("XDG_DATA_HOME", "/.local/share");
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderWritable(const std::string& folder) {
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

ProgramFiles LocateProgramFiles(const std::string& programFolder, bool folderWritable) {
    const ProgramFiles beside{programFolder + "Setup.ini", programFolder, false};
    if (folderWritable && programFolder != kInstalledProgramFolder) {
        return beside;
    }
    const std::string config = XdgConfigHome();
    const std::string data = XdgDataHome();
    if (config.empty() || data.empty()) {
        return beside;  // no home to go to; writes fail as for any read-only folder
    }
    return ProgramFiles{config + "/stowline/Setup.ini", data + "/stowline/", true};
}

std::string LaunchCommand(const std::string& programPath, const std::string& installedCommand) {
    const std::string target = RealPath(installedCommand);
    if (!target.empty() && target == RealPath(programPath)) {
        return installedCommand;
    }
    return programPath;
}

}  // namespace stowline::platform
