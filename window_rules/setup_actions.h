#pragma once
// What the window's setting controls do: each change is written to Setup.ini
// at once, key by key, with no apply step.
#include <string>

namespace stowline {

class CLangIni;
namespace platform {
class IMessageBoxes;
}

// A flag's check box was clicked. The box has changed its own mark; the flag
// is switched here and not read from it, so a stored 2 becomes 0.
void ToggleSetting(CLangIni& ini, int& flag, const char* key);

// The backup folder for a folder the chooser returned: the folder with one
// separator after it (a drive root keeps its own, and gets a second); "" when
// the chooser was cancelled and nothing changes.
std::string BackupFolderFromChoice(const std::string& chosen, char separator);
// Stores it as "path".
void StoreBackupFolder(CLangIni& ini, const std::string& folder);

// " Register Startup program" was clicked: switches the flag, writes
// "RegStartup", then registers the program (or removes it) to start at log-on.
// " Fail to register!" / " Fail to delete!" when that cannot be done; a
// missing entry is no error when removing.
void ToggleRegStartup(CLangIni& ini, int& flag, const std::string& programPath,
                      platform::IMessageBoxes& boxes);

}  // namespace stowline
