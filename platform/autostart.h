#pragma once
// Start-up registration through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Stowline.desktop (default ~/.config/autostart).
#include <string>

namespace stowline::platform {

// The autostart folder; "" when neither XDG_CONFIG_HOME nor a home folder is known.
std::string AutostartFolder();
// The entry's full path (folder + "/Stowline.desktop"), "" without a folder.
std::string AutostartEntryPath();

// Makes sure the autostart folder exists (the "open or create the key" step).
bool OpenAutostartFolder();
// Writes the entry for the program (temporary file in the folder, then rename).
bool WriteAutostartEntry(const std::string& programPath);
// Removes the entry; a missing entry is no error.
bool RemoveAutostartEntry();

// The entry's text: Type=Application, Name=Stowline, Exec= the quoted path.
std::string AutostartEntryText(const std::string& programPath);
// A path as one Exec= argument, quoted and escaped as the Desktop Entry
// specification says (quoting rules, "%%", then the string escapes).
std::string QuoteExecArgument(const std::string& path);

}  // namespace stowline::platform
