#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace stowline::platform {

FileRead ReadSettingsFile(const std::string& path, std::string& out, std::size_t limit) {
    // Non-blocking, so that a FIFO in place of the file cannot hold the start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? FileRead::kMissing : FileRead::kFailed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileRead::kFailed;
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
            result = FileRead::kFailed;
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace stowline::platform
