#pragma once
// Whole-buffer reads and writes on a descriptor, repeated on EINTR and short counts.
#include <string>
#include <string_view>

namespace stowline::platform {

// Writes all of data; false on the first error (errno tells which).
bool WriteAll(int fd, std::string_view data);
// Appends everything up to end of file to out; false on a read error.
bool ReadAll(int fd, std::string& out);

}  // namespace stowline::platform
