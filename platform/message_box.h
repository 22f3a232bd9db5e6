#pragma once
// Every message box of the program goes through this interface, so that tests
// can record boxes instead of showing them.
#include <string>

namespace stowline::platform {

enum class MessageIcon { None, Information, Warning, Critical };

class IMessageBoxes {
  public:
    virtual ~IMessageBoxes() = default;
    // A box with one OK button. Modal boxes run a nested event loop in which
    // timers and socket notifications keep being handled.
    virtual void ShowMessage(const std::string& text, MessageIcon icon = MessageIcon::None) = 0;
    // A question with Yes and No, No the default (Enter and Escape answer No);
    // true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // A file error of the recorder (critical icon, names the path and the
    // cause). The window shows it without blocking, so frames keep being
    // processed and recorded while it is on screen, and folds later failures
    // into the box already shown instead of stacking boxes.
    virtual void ShowFileError(const std::string& path, const std::string& reason) {
        ShowMessage(path + "\n" + reason, MessageIcon::Critical);
    }
    // The operator has acknowledged the file errors: the next one is news.
    virtual void FileErrorsAcknowledged() {}
    // A box with one OK button that tells of a state and does not stop the
    // window; one at a time (while it is on screen a second one is dropped).
    virtual void ShowNotice(const std::string& text) { ShowMessage(text); }
};

}  // namespace stowline::platform
