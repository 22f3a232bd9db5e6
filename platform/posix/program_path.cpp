#include "platform/program_folder.h"

#include <unistd.h>

#include <string_view>
#include <vector>

namespace stowline::platform {

const char kPathSeparator = '/';

bool IsPathSeparator(char c) {
    return c == '/';
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string ProgramPath() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buf.data(), static_cast<std::size_t>(n));
    // The command is the launcher beside the real program (it blocks the stop
    // signals while the real one loads): the one to name, for autostart too.
    constexpr std::string_view kReal = "/stowline-main";
    if (path.ends_with(kReal)) {
        std::string launcher = path.substr(0, path.size() - kReal.size()) + "/stowline";
        if (::access(launcher.c_str(), X_OK) == 0) {
            return launcher;
        }
    }
    return path;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash + 1);
}

}  // namespace stowline::platform
