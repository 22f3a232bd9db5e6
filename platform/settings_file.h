#pragma once
// Reading the settings file whole. Nothing at the path can hold the start-up:
// a FIFO or device in place of the file is refused without waiting.
#include <cstddef>
#include <string>

namespace stowline::platform {

enum class FileRead { kOk, kMissing, kFailed };

// Appends the file's bytes (at most `limit` of them) to out. kMissing when
// the file or a folder above it does not exist, kFailed when it is not a
// regular file (a folder, a FIFO, a device, a link to nothing) or cannot be
// opened or read; then *reason, when given, says why, as a user reads it.
FileRead ReadSettingsFile(const std::string& path, std::string& out,
                          std::size_t limit = static_cast<std::size_t>(-1),
                          std::string* reason = nullptr);

}  // namespace stowline::platform
