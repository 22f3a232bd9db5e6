#pragma once
// Start-up registration. On Linux the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Stowline.desktop (default ~/.config/autostart);
// on Windows the value "Stowline" of the current user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run).
#include <string>

namespace stowline::platform {

// Makes sure the autostart folder (the Run key) exists: "open or create the key".
bool OpenAutostartFolder();
// Writes the entry for the program (Linux: temporary file in the folder, then
// rename; Windows: the quoted path as the value).
bool WriteAutostartEntry(const std::string& programPath);
// Removes the entry; a missing entry is no error.
bool RemoveAutostartEntry();

#ifdef _WIN32
// The Run key's "Stowline" value, "" when there is none.
std::string AutostartEntryValue();
#else
// The autostart folder; "" when neither XDG_CONFIG_HOME nor a home folder is known.
std::string AutostartFolder();
// The entry's full path (folder + "/Stowline.desktop"), "" without a folder.
std::string AutostartEntryPath();
// The entry's text: Type=Application, Name=Stowline, Exec= the quoted path.
std::string AutostartEntryText(const std::string& programPath);
// A path as one Exec= argument, quoted and escaped as the Desktop Entry
// specification says (quoting rules, "%%", then the string escapes).
std::string QuoteExecArgument(const std::string& path);
#endif

}  // namespace stowline::platform
