#pragma once
// Where the program keeps Setup.ini and, by default, its records. A program
// folder the user can write (a build folder, or a copy of one) keeps both, as
// it always has. The installed program folder cannot be written by its users,
// so each user gets folders of their own instead:
//   Linux, Setup.ini        $XDG_CONFIG_HOME/stowline/Setup.ini (default ~/.config)
//   Linux, an empty "path"  $XDG_DATA_HOME/stowline/            (default ~/.local/share)
//   Windows, Setup.ini      %APPDATA%\Stowline\Setup.ini
//   Windows, an empty "path" Stowline in the Documents folder
// The images always come from the program folder.
#include <string>

namespace stowline::platform {

#ifndef _WIN32
// The user's home folder: $HOME when absolute, else the password database; "".
std::string HomeFolder();
// $XDG_CONFIG_HOME or ~/.config, $XDG_DATA_HOME or ~/.local/share, without a
// trailing "/"; a relative value is ignored, as the XDG base-directory rules
// say. "" when there is no home folder either.
std::string XdgConfigHome();
std::string XdgDataHome();
#endif

// mkdir -p with mode 0777 (the umask applies; CreateDirectoryW on Windows);
// true when the folder exists.
bool MakeFolders(const std::string& path);

// The folder the package installs the program into, with its trailing "/",
// and the command it puts on the PATH for it ("" on Windows, where the
// installed folder is told by not being writable).
extern const char* const kInstalledProgramFolder;
extern const char* const kInstalledCommand;

// Where Setup.ini goes when the program folder cannot be written, as a user
// reads it ("~/.config/stowline/Setup.ini", "%APPDATA%\\Stowline\\Setup.ini").
extern const char* const kUserSettingsText;

struct ProgramFiles {
    std::string settingsFile;   // Setup.ini
    std::string defaultBackup;  // what an empty "path" means; ends in "/"
    bool perUser = false;       // true: the XDG folders, which may need making
};

// The program folder is used when it can be written and is not the installed
// folder (root can write that one, but the package owns it).
ProgramFiles LocateProgramFiles(const std::string& programFolder, bool folderWritable);
// Whether the current user may create files in the folder.
bool FolderWritable(const std::string& folder);

// What start-up registration should name: the installed command when it leads
// to this very executable (so a package upgrade keeps the entry working),
// else the executable's own path.
std::string LaunchCommand(const std::string& programPath,
                          const std::string& installedCommand = kInstalledCommand);

}  // namespace stowline::platform
