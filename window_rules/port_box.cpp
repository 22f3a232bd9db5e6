#include "window_rules/port_box.h"

namespace stowline {

bool IsPortText(std::string_view text) {
    if (text.size() > kMaxPortDigits) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= kMaxPort;
}

}  // namespace stowline
