#include "window_rules/close_question.h"

#include "platform/message_box.h"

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

bool CCloseRequest::MayClose(int connected, platform::IMessageBoxes& boxes) {
    if (asking_) {
        return false;
    }
    const std::string question = CloseQuestion(connected);
    if (question.empty()) {
        return true;
    }
    asking_ = true;
    const bool stop = boxes.AskYesNo(question);
    asking_ = false;
    return stop;
}

}  // namespace stowline
