// Where the program keeps Setup.ini and its records on Windows: beside the
// program when its folder can be written, else (under Program Files)
// %APPDATA%\Stowline\Setup.ini and the records in Documents\Stowline\.
#include "platform/user_folders.h"

#include "platform/program_folder.h"
#include "platform/win32/wide.h"

#include <shlobj.h>

namespace stowline::platform {

// No fixed installed folder: Program Files is wherever Windows has it, and
// the program there cannot write its own folder.
const char* const kInstalledProgramFolder = "";
const char* const kInstalledCommand = "";
const char* const kUserSettingsText = "%APPDATA%\\Stowline\\Setup.ini";

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::string out;
    if (::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path) == S_OK && path != nullptr) {
        out = Narrow(path);
    }
    ::CoTaskMemFree(path);
    return out;
}

}  // namespace

bool MakeFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Each part after the drive ("C:\") or the share ("\\server\share\").
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        start = 2;
    } else if (path.rfind("\\\\", 0) == 0) {
        start = path.find_first_of("\\/", path.find_first_of("\\/", 2) + 1);
    }
    for (std::size_t pos = start + 1; pos <= path.size() && start != std::string::npos; ++pos) {
        if (pos == path.size() || path[pos] == '\\' || path[pos] == '/') {
            const std::wstring part = Wide(path.substr(0, pos));
            if (!::CreateDirectoryW(part.c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return false;
            }
        }
    }
    const DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FolderWritable(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    // Access rights are asked by trying: a file that goes with its handle.
    const std::wstring probe = Wide(folder) + L"stowline-write-test.tmp";
    HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(h);
    return true;
}

ProgramFiles LocateProgramFiles(const std::string& programFolder, bool folderWritable) {
    const ProgramFiles beside{programFolder + "Setup.ini", programFolder, false};
    if (folderWritable) {
        return beside;
    }
    const std::string appData = KnownFolder(FOLDERID_RoamingAppData);
    const std::string documents = KnownFolder(FOLDERID_Documents);
    if (appData.empty() || documents.empty()) {
        return beside;  // no profile to go to; writes fail as for any read-only folder
    }
    return ProgramFiles{appData + "\\Stowline\\Setup.ini", documents + "\\Stowline\\", true};
}

std::string LaunchCommand(const std::string& programPath, const std::string&) {
    return programPath;
}

}  // namespace stowline::platform
