#include "platform/file_tail.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/file_io.h"

namespace stowline::platform {
namespace {

void Fill(const struct stat& st, FileFacts& facts) {
    facts.size = static_cast<long long>(st.st_size);
    facts.device = static_cast<std::uint64_t>(st.st_dev);
    facts.inode = static_cast<std::uint64_t>(st.st_ino);
    facts.mode = static_cast<unsigned>(st.st_mode & 07777);
}

// Read-only, never waiting on a FIFO, never made the controlling terminal.
int OpenForReading(const std::string& path, FileFacts& facts) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -errno;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return -err;
    }
    Fill(st, facts);
    return fd;
}

}  // namespace

int ListFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return errno;
    }
    while (const struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return 0;
}

int StatPath(const std::string& path, FileFacts& facts) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno;
    }
    Fill(st, facts);
    return 0;
}

ReadOnlyFile::~ReadOnlyFile() {
    Close();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int ReadOnlyFile::Open(const std::string& path, FileFacts& facts) {
    Close();
    const int fd = OpenForReading(path, facts);
    if (fd < 0) {
        return -fd;
    }
    fd_ = fd;
    return 0;
}

int ReadOnlyFile::ReadAt(long long offset, std::size_t maxBytes, std::string& out) {
    out.resize(maxBytes);
    std::size_t done = 0;
    int err = fd_ < 0 ? EBADF : 0;
    while (err == 0 && done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
        }
    }
    out.resize(done);
    return err;
}

void ReadOnlyFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& out,
                  FileFacts& facts) {
    out.clear();
    const int fd = OpenForReading(path, facts);
    if (fd < 0) {
        return -fd;
    }
    int err = 0;
    if (facts.size > static_cast<long long>(maxBytes)) {
        err = EFBIG;
    } else if (!ReadAll(fd, out)) {
        err = errno;
    } else if (out.size() > maxBytes) {
        err = EFBIG;
    }
    ::close(fd);
    return err;
}

int ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string tmpl = path + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        return errno;
    }
    int err = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes) ? 0 : errno;
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(tmpl.c_str());
    }
    return err;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace stowline::platform
