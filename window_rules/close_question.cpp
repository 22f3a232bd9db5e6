#include "window_rules/close_question.h"

namespace stowline {

std::string CloseQuestion(int connected) {
    if (connected <= 0) {
        return {};
    }
    if (connected == 1) {
        return "1 gateway is connected. Stop collecting readings?";
    }
    return std::to_string(connected) + " gateways are connected. Stop collecting readings?";
}

}  // namespace stowline
