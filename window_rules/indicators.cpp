#include "window_rules/indicators.h"

#include "protocol/interfaces.h"

namespace stowline {

void CIndicators::SetNetworkPicture(std::uint8_t value) {
    if (view_.ShowPicture(kNetworkPicture, value == kLinkUp ? "ON.gif" : "OFF.gif")) {
        return;
    }
    if (!networkBoxOpen_) {
        networkBoxOpen_ = true;
        view_.ShowIndicatorBox(kMissingNetworkImage);
        networkBoxOpen_ = false;
    }
}

void CIndicators::SetRxLed(std::uint8_t value) {
    const int on = value == 1 ? 1 : 0;
    if (rxLedShown_ != on && view_.ShowPicture(kRxLed, on == 1 ? "LedOn.gif" : "LedOff.gif")) {
        rxLedShown_ = on;
    }
    rxLedOn_ = on == 1;
    if (rxLedOn_) {
        lastRxBlockMs_ = view_.NowMs();
        if (view_.TimerActive(kRxLedTimer)) {
            return;
        }
    }
    view_.SetTimer(kRxLedTimer, kRxLedMs);
}

void CIndicators::OnRxLedTimer() {
    const std::int64_t left = rxLedOn_ ? kRxLedMs - (view_.NowMs() - lastRxBlockMs_) : 0;
    if (left > 0) {
        view_.SetTimer(kRxLedTimer, static_cast<int>(left));  // a block came meanwhile
        return;
    }
    SetRxLed(0);
}

}  // namespace stowline
