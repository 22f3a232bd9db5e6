#pragma once
#include <string>

namespace stowline::platform {

// Full path of the running executable (readlink /proc/self/exe), or "".
std::string ProgramPath();
// The executable's folder with its trailing "/", or "" when it has none.
std::string ProgramFolder();
// The folder part of a path, cut after its last "/" (kept); "" without one.
std::string FolderOf(const std::string& path);

}  // namespace stowline::platform
