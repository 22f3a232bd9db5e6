#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stowline::platform {

namespace {

FileRead Failed(std::string* reason, const std::string& why) {
    if (reason != nullptr) {
        *reason = why;
    }
    return FileRead::kFailed;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "is a folder, not a file";
    }
    if (S_ISFIFO(mode)) {
        return "is a FIFO, not a file";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket, not a file";
    }
    return "is a device, not a file";
}

}  // namespace

FileRead ReadSettingsFile(const std::string& path, std::string& out, std::size_t limit,
                          std::string* reason) {
    // Non-blocking, so that a FIFO in place of the file cannot hold the start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        struct stat link;
        if (err == ENOENT && ::lstat(path.c_str(), &link) == 0) {
            return Failed(reason, "is a symbolic link to nothing");
        }
        return (err == ENOENT || err == ENOTDIR)
                   ? FileRead::kMissing
                   : Failed(reason, std::string("cannot be opened: ") + std::strerror(err));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = ::fstat(fd, &st) != 0
                                    ? std::string("cannot be read: ") + std::strerror(errno)
                                    : KindOf(st.st_mode);
        ::close(fd);
        return Failed(reason, why);
    }
    char buf[65536];
    FileRead result = FileRead::kOk;
    while (limit > 0) {
        const ssize_t n = ::read(fd, buf, limit < sizeof buf ? limit : sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            limit -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result = Failed(reason, std::string("cannot be read: ") + std::strerror(errno));
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace stowline::platform
