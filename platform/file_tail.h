#pragma once
// Reading files that another part of the program appends to (the day files,
// read on by the broker output), small private files (a password), and a
// small file replaced whole (temporary file, then rename).
#include <cstdint>
#include <string>
#include <vector>

namespace stowline::platform {

struct FileFacts {
    long long size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    unsigned mode = 0;  // permission bits
};

// stat of the path (links followed); 0 or the errno.
int StatPath(const std::string& path, FileFacts& facts);

// A file kept open for reading on where it was read last, so that following a
// file that grows costs one read, not an open, a stat and a close.
class ReadOnlyFile {
  public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens the regular file at path (closing the one before); 0 or the errno.
    int Open(const std::string& path, FileFacts& facts);
    // Up to maxBytes from offset into out (replacing it); 0 or the errno.
    int ReadAt(long long offset, std::size_t maxBytes, std::string& out);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The whole file into out when it holds at most maxBytes, with its facts (so
// the caller can look at who may read it); 0, EFBIG or the errno.
int ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& out,
                  FileFacts& facts);

// Writes bytes to a temporary file in the same folder and renames it over
// path, so a reader or a crash never sees a part of it; 0 or the errno.
int ReplaceFile(const std::string& path, const std::string& bytes);

// The names in a folder (without "." and ".."), in no order, into names
// (replacing them); 0 or the errno.
int ListFolder(const std::string& path, std::vector<std::string>& names);

// The computer's host name, "" when it cannot be told.
std::string HostName();

}  // namespace stowline::platform
