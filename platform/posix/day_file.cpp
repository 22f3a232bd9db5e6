#include "platform/day_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/held_retry.h"

namespace stowline::platform {

int MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        return 0;
    }
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return 0;
    }
    return err;
}

std::string SystemErrorText(int err) {
    return std::strerror(err);
}

bool IsMissingPath(int err) {
    return err == ENOENT;
}

bool IsHeldByAnother(int err) {
    return err == EWOULDBLOCK || err == EAGAIN;
}

const int kInvalidNameError = EINVAL;

namespace {

// Asks for the file type only. An fstat also reports the change time, and on a
// file system with fine-grained time stamps (Linux 6.13 and later) a change time
// that has been read makes the next write stamp the file anew and dirty its
// inode: that doubled the check's cost in the frame's write that follows.
// Also its size, or -1 when the system did not tell it.
bool IsRegularFile(int fd, long long& size) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &sx) == 0 &&
        (sx.stx_mask & STATX_TYPE) != 0) {
        size = (sx.stx_mask & STATX_SIZE) != 0 ? static_cast<long long>(sx.stx_size) : -1;
        return S_ISREG(sx.stx_mode);
    }
    // A kernel or sandbox without statx.
    struct stat st {};
    size = -1;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    size = static_cast<long long>(st.st_size);
    return S_ISREG(st.st_mode);
}

}  // namespace

DayFile::~DayFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

DayFile::DayFile(DayFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, -1)) {}

DayFile& DayFile::operator=(DayFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, -1);
    }
    return *this;
}

int DayFile::Open(const std::string& path) {
    if (fd_ >= 0) {
        Close();
    }
    int fd;
    do {
        fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // ENXIO: a FIFO without a reader; ELOOP: O_NOFOLLOW met a link (or a
        // folder above loops, which lstat then tells apart).
        struct stat st {};
        if ((err == ENXIO || err == ELOOP) && ::lstat(path.c_str(), &st) == 0) {
            return S_ISLNK(st.st_mode) ? kSymbolicLink : kNotRegularFile;
        }
        return err;
    }
    long long size = -1;
    if (!IsRegularFile(fd, size)) {
        ::close(fd);
        return kNotRegularFile;
    }
    // O_NONBLOCK stays: write(2) on a regular file ignores it (the kernel
    // takes no "no wait" flag from it), so clearing it would only cost a call
    // per frame.
    fd_ = fd;
    size_ = size;
    return 0;
}

int DayFile::Lock() {
    if (fd_ < 0) {
        return EBADF;
    }
    long waited = 0;
    const int err = RetryWhileHeld(
        [&] {
            int rc;
            do {
                rc = ::flock(fd_, LOCK_EX | LOCK_NB);
            } while (rc != 0 && errno == EINTR);
            return rc == 0 ? 0 : errno;
        },
        [](int e) { return e == EWOULDBLOCK || e == EAGAIN; },
        [](long us) {
            struct timespec pause = {0, us * 1000};
            while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        },
        waited);
    if (err == 0 && waited > 0) {
        size_ = -1;  // the holder may have appended meanwhile
    }
    return err;
}

int DayFile::Append(const char* data, std::size_t size) {
    if (fd_ < 0) {
        return EBADF;
    }
    std::size_t done = 0;
    const long long before = size_;
    size_ = -1;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const int err = n < 0 ? errno : EIO;
        if (done > 0) {
            // With O_APPEND the offset sits at the end of what this call wrote.
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(done)) {
                while (::ftruncate(fd_, end - static_cast<off_t>(done)) != 0 && errno == EINTR) {
                }
            }
        }
        return err;
    }
    size_ = before >= 0 ? before + static_cast<long long>(size) : -1;
    return 0;
}

long long DayFile::EndOffset() const {
    if (fd_ < 0) {
        return -1;
    }
    return size_ >= 0 ? size_ : static_cast<long long>(::lseek(fd_, 0, SEEK_CUR));
}

int DayFile::Close() {
    if (fd_ < 0) {
        return 0;
    }
    const int fd = std::exchange(fd_, -1);
    size_ = -1;
    // Linux releases the descriptor even when close reports EINTR: never retry.
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace stowline::platform
