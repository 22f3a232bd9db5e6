#include "platform/autostart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"

namespace stowline::platform {

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// mkdir -p with mode 0777 (the umask applies); an existing folder is no error.
bool MakeFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string AutostartFolder() {
    // The base directory specification ignores a relative XDG_CONFIG_HOME.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        std::string home = HomeFolder();
        if (home.empty()) {
            return {};
        }
        base = home + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/autostart";
}

std::string AutostartEntryPath() {
    std::string folder = AutostartFolder();
    return folder.empty() ? std::string() : folder + "/Stowline.desktop";
}

bool OpenAutostartFolder() {
    return MakeFolders(AutostartFolder());
}

std::string QuoteExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // The value is then a string value of the key file, with its own escapes.
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string AutostartEntryText(const std::string& programPath) {
    return "[Desktop Entry]\nType=Application\nName=Stowline\nExec=" +
           QuoteExecArgument(programPath) + "\nTerminal=false\n";
}

bool WriteAutostartEntry(const std::string& programPath) {
    std::string target = AutostartEntryPath();
    if (target.empty() || programPath.empty()) {
        return false;
    }
    std::string tmpl = target + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, AutostartEntryText(programPath));
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(tmpl.c_str());
    return false;
}

bool RemoveAutostartEntry() {
    std::string target = AutostartEntryPath();
    if (target.empty()) {
        return false;
    }
    return ::unlink(target.c_str()) == 0 || errno == ENOENT;
}

}  // namespace stowline::platform
