#pragma once
#include <string>

namespace stowline::platform {

// What joins a folder and a name: "/" on Linux, "\\" on Windows.
extern const char kPathSeparator;
// Whether the character ends a folder step ("/"; on Windows "\\" and "/").
bool IsPathSeparator(char c);
// Whether the path names its place from the root ("/..."; on Windows
// "C:\\...", "\\\\server\\..." or "\\..."), not from a current folder.
bool IsAbsolutePath(const std::string& path);

// Full path of the running executable (readlink /proc/self/exe;
// GetModuleFileNameW on Windows), or "".
std::string ProgramPath();
// The executable's folder with its trailing "/", or "" when it has none.
std::string ProgramFolder();
// The folder part of a path, cut after its last separator (kept; on Windows
// "/" counts too); "" without one.
std::string FolderOf(const std::string& path);

}  // namespace stowline::platform
