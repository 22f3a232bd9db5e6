// Until the window exists the program only reads its settings and exits.
#include <cstdio>

#include "platform/program_folder.h"
#include "settings/lang_ini.h"

int main() {
    stowline::CLangIni ini;
    std::string folder = stowline::platform::ProgramFolder();
    ini.SetFileName(folder + "Setup.ini");
    stowline::StartupSettings s = stowline::ReadStartupSettings(ini, folder);
    std::printf("Stowline: settings read from %sSetup.ini (port \"%s\", backup folder %s)\n",
                folder.c_str(), s.portText.c_str(), s.backupFolder.c_str());
    return 0;
}
