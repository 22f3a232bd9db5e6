#pragma once
// The program's message boxes on Windows: MessageBoxW, which runs a nested
// message loop in which socket notifications and timers keep being handled,
// and the recorder's error box, which does not block (the next frames keep
// being recorded while it is on screen) and takes later failures into it.
#include <windows.h>

#include <string>

#include "platform/message_box.h"
#include "window_rules/notices.h"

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
    // Once per episode of failures, counting them inside itself while open.
    void ShowFileError(const std::string& path, const std::string& reason) override;
    void FileErrorsAcknowledged() override { fileErrors_.EndEpisode(); }
    // A box that does not stop the window, one at a time.
    void ShowNotice(const std::string& text) override;

    // The recorder's error box and the notice while they are on screen, else
    // nullptr; the message loop gives them their keyboard messages.
    HWND FileErrorBox() const { return fileErrorBox_; }
    HWND NoticeBox() const { return noticeBox_; }

  private:
    static INT_PTR CALLBACK ModelessProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);
    // A box of template 135 that does not block; *slot holds it while it is
    // on screen. nullptr when it cannot be made.
    HWND OpenModeless(HWND* slot, const std::wstring& text, LPCWSTR icon);

    HWND owner_ = nullptr;
    HWND fileErrorBox_ = nullptr;
    HWND noticeBox_ = nullptr;
    CFileErrorEpisode fileErrors_;
};

}  // namespace stowline
