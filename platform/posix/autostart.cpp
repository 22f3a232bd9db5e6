#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_io.h"
#include "platform/user_folders.h"

namespace stowline::platform {

std::string AutostartFolder() {
    const std::string config = XdgConfigHome();
    return config.empty() ? std::string() : config + "/autostart";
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
