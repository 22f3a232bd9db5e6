// The profile writer's file side on POSIX: read, a temporary file beside the
// old one, fsync, rename.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_io.h"
#include "platform/profile_writer.h"
#include "platform/settings_file.h"

namespace stowline::platform {
namespace {

mode_t CurrentUmask() {
    // Read, not set: umask() would change it for every thread for a moment.
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) {
            unsigned value;
            if (std::sscanf(buf, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

// The new content written beside the old file, flushed and renamed over it,
// with `mode` and, when `old` is given, the old file's owner.
bool ReplaceAtomically(const std::string& target, std::string_view updated, mode_t mode,
                       const struct stat* old) {
    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "." + base + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
        // Keeps the owner when root changes someone's file; failing is no error.
        [[maybe_unused]] int ignored = ::fchown(fd, old->st_uid, old->st_gid);
    }
    bool ok = WriteAll(fd, updated) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the rename itself last across a crash.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& filePath) {
    if (filePath.empty() || !ProfileWriteAllowed(section, key, value)) {
        return false;
    }
    // A settings file reached through a symbolic link is replaced where it
    // lies, so the link stays.
    std::string target = filePath;
    struct stat st;
    if (::lstat(filePath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(filePath.c_str(), nullptr);
        if (!real) {
            return false;
        }
        target = real;
        ::free(real);
    }
    bool exists = true;
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        exists = false;
    }
    std::string content;
    if (exists) {
        // Root passes access(W_OK) on any file: a file without its owner's
        // write bit is read-only for us too.
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0 ||
            ::access(target.c_str(), W_OK) != 0 ||
            ReadSettingsFile(target, content) != FileRead::kOk) {
            return false;
        }
    }
    const std::string updated = ApplyProfileWrite(content, section, key, value);
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    return ReplaceAtomically(target, updated, mode, exists ? &st : nullptr);
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes) {
    return !path.empty() && ReplaceAtomically(path, bytes, 0666 & ~CurrentUmask(), nullptr);
}

}  // namespace stowline::platform
