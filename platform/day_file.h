#pragma once
// The file layer of the CSV recorder, one implementation per system: folders,
// and day files opened for appending under an exclusive lock (an advisory lock
// on POSIX, the share mode on Windows). Every function returns 0 or the error
// number of the failing call.
#include <cstddef>
#include <string>

namespace stowline::platform {

// mkdir with mode 0777 (the umask applies); a folder that already exists is no error.
int MakeFolder(const std::string& path);

// DayFile::Open's results for a path that holds something other than a
// regular file (a FIFO, a device, a socket), and for a symbolic link there.
inline constexpr int kNotRegularFile = -1;
inline constexpr int kSymbolicLink = -2;

// The system's text for an error code (strerror on Linux, FormatMessageW on
// Windows), or the reason for one of the two above.
std::string ErrorText(int err);
// The system's own text alone, one implementation per system.
std::string SystemErrorText(int err);

// The codes the recorder tells apart, whatever the system calls them.
bool IsMissingPath(int err);         // a folder on the way (or the file) is not there
bool IsHeldByAnother(int err);       // another program holds the file
extern const int kInvalidNameError;  // a name the file system does not allow

class DayFile {
  public:
    DayFile() = default;
    ~DayFile();
    DayFile(DayFile&& other) noexcept;
    DayFile& operator=(DayFile&& other) noexcept;
    DayFile(const DayFile&) = delete;
    DayFile& operator=(const DayFile&) = delete;

    // Opens or creates the file for appending (never truncates), mode 0666.
    // Nothing at the path can hold the thread: the open does not wait for a
    // FIFO's reader, and only a regular file is kept open. A symbolic link at
    // the file itself is not followed (the folders above may be links).
    int Open(const std::string& path);
    // Exclusive flock without waiting for a holder; EWOULDBLOCK when another
    // open file holds one. A refusal is tried again for up to kLockRetryMicros:
    // a tool that resolves /proc/PID/fd links (ss -p, lsof, monitoring agents)
    // briefly holds a reference to a day file this program has just closed,
    // and its lock is released only when that reference goes.
    static constexpr long kLockRetryMicros = 3000;
    int Lock();
    // Appends all bytes with one write (continued only after EINTR or a short
    // write). If it fails part-way the file is cut back to its size before the
    // call, so no partial line stays in it.
    int Append(const char* data, std::size_t size);
    // The file's size after the last Append (its offset: O_APPEND moves it to
    // the end of each write); -1 when it cannot be told. On POSIX it is the
    // size the open saw plus what was appended since, without a call (it is
    // asked after every frame), and asked of the system only after a wait for
    // the lock. A writer that takes no lock can make that count short; the
    // broker output then finds the next write not starting where this one
    // ended, and looks at the file itself.
    long long EndOffset() const;
    // Closes the file (and so drops the lock).
    int Close();
    bool IsOpen() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    long long size_ = -1;  // POSIX: EndOffset's count; -1 when the system is asked
};

}  // namespace stowline::platform
