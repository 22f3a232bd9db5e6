#include "window_rules/setup_actions.h"

#include "platform/autostart.h"
#include "platform/message_box.h"
#include "settings/lang_ini.h"

namespace stowline {

namespace {

void Store(CLangIni& ini, const char* key, const std::string& text) {
    ini.SetValue("setup", key, text, true);
    ini.WriteValue("setup", key, text);
}

}  // namespace

void ToggleSetting(CLangIni& ini, int& flag, const char* key) {
    flag = flag == 0 ? 1 : 0;
    Store(ini, key, std::to_string(flag));
}

std::string BackupFolderFromChoice(const std::string& chosen, char separator) {
    return chosen.empty() ? std::string() : chosen + separator;
}

void StoreBackupFolder(CLangIni& ini, const std::string& folder) {
    Store(ini, "path", folder);
}

void ToggleRegStartup(CLangIni& ini, int& flag, const std::string& programPath,
                      platform::IMessageBoxes& boxes) {
    ToggleSetting(ini, flag, "RegStartup");
    if (flag == 1) {
        if (!platform::OpenAutostartFolder() || !platform::WriteAutostartEntry(programPath)) {
            boxes.ShowMessage(" Fail to register!");
        }
        return;
    }
    if (!platform::OpenAutostartFolder()) {
        boxes.ShowMessage(" Fail to delete!");
        return;
    }
    platform::RemoveAutostartEntry();  // a failure here is not reported
}

}  // namespace stowline
