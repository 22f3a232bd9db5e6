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
};

}  // namespace stowline::platform
