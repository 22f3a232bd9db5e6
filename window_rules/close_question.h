#pragma once
// Closing the window (close button, Alt+F4, the window menu) while gateways
// are connected stops their readings: the window asks first, No the default.
// Enter and Escape never close it.
#include <string>

namespace stowline {

// The question for `connected` open connections; "" when there is nothing to
// ask and the window closes at once.
std::string CloseQuestion(int connected);

}  // namespace stowline
