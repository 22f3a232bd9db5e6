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

PortEdit ClassifyPortEdit(std::string_view text) {
    if (IsPortText(text)) {
        return PortEdit::kTaken;
    }
    if (text.size() > kMaxTypedPortDigits) {
        return PortEdit::kRefused;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return PortEdit::kRefused;
        }
    }
    return PortEdit::kOutOfRange;
}

std::string PortBoxNote(std::string_view boxText, int takenPort, int listeningPort, int connected) {
    if (ClassifyPortEdit(boxText) == PortEdit::kOutOfRange) {
        return kPortOutOfRangeNote;
    }
    // The listener moves only while no gateway is connected.
    if (connected > 0 && takenPort != listeningPort) {
        return kPortWaitsNote;
    }
    return {};
}

}  // namespace stowline
