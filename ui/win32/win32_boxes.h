#pragma once
// The program's message boxes on Windows: MessageBoxW, which runs a nested
// message loop in which socket notifications and timers keep being handled,
// and the recorder's error box, which does not block (the next frames keep
// being recorded while it is on screen) and takes later failures into it.
#include <windows.h>

#include <string>

#include "platform/message_box.h"
#include "window_rules/window_text.h"

namespace stowline {

// The work area of the monitor a window is on (or the primary one).
RECT WorkAreaOf(HWND window);
// Centres a box over its owner (over the work area without one), kept on
// the owner's monitor: Windows puts a dialog without DS_CENTER at the
// screen's top-left, and wine a message box there too.
void CentreOver(HWND box, HWND owner);

class CWin32MessageBoxes : public platform::IMessageBoxes {
  public:
    void SetOwner(HWND owner) { owner_ = owner; }
    void ShowMessage(const std::string& text,
                     platform::MessageIcon icon = platform::MessageIcon::None) override;
    bool AskYesNo(const std::string& text) override;
    void ShowFileError(const std::string& path, const std::string& reason) override;

    // The recorder's error box while it is on screen, else nullptr; the
    // message loop gives it its keyboard messages.
    HWND FileErrorBox() const { return fileErrorBox_; }

  private:
    static INT_PTR CALLBACK FileErrorProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);

    HWND owner_ = nullptr;
    HWND fileErrorBox_ = nullptr;
    CFileErrorFold fileErrors_;
};

}  // namespace stowline
