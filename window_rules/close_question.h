#pragma once
// Closing the window (close button, Alt+F4, the window menu) while gateways
// are connected stops their readings: the window asks first, No the default.
// Enter and Escape never close it.
#include <string>

namespace stowline::platform {
class IMessageBoxes;
}

namespace stowline {

// The question for `connected` open connections; "" when there is nothing to
// ask and the window closes at once.
std::string CloseQuestion(int connected);

// A request to close the window: true when it may close now. Asks while
// gateways are connected; a second request while the question is open (its
// nested loop serves the window) is refused, so questions do not stack.
class CCloseRequest {
  public:
    bool MayClose(int connected, platform::IMessageBoxes& boxes);

  private:
    bool asking_ = false;
};

}  // namespace stowline
