#pragma once
// The link picture and the RX light: which image is shown when, and the RX
// light's timer. The window only loads images into its picture controls and
// runs the timer.
#include <cstdint>

namespace stowline {

class IIndicatorView {
  public:
    virtual ~IIndicatorView() = default;
    // Loads an image file of the program folder into the picture control and
    // draws it; false when it could not be loaded (the control keeps what it had).
    virtual bool ShowPicture(int controlId, const char* fileName) = 0;
    // The window's one-shot timer with that id: setting restarts it.
    virtual void SetTimer(int timerId, int ms) = 0;
    virtual bool TimerActive(int timerId) const = 0;
    // A modal box with one OK button (a nested loop: the link keeps changing).
    virtual void ShowIndicatorBox(const char* text) = 0;
    // A steady clock in milliseconds.
    virtual std::int64_t NowMs() const = 0;
};

class CIndicators {
  public:
    enum Id { kNetworkPicture = 1037, kTxLed = 1077, kRxLed = 1078 };
    static constexpr int kRxLedTimer = 10100;
    static constexpr int kRxLedMs = 300;
    static constexpr const char* kMissingNetworkImage = "Fail to find OFF.gif";

    explicit CIndicators(IIndicatorView& view) : view_(view) {}

    // The TX LED shows the image for off, once at start-up.
    void ShowTxLed() { view_.ShowPicture(kTxLed, "LedOff.gif"); }
    // "ON.gif" for 1, "OFF.gif" otherwise; a missing image is told in a box,
    // one box at a time (else they pile up inside each other's loops while
    // nobody is there to close them).
    void SetNetworkPicture(std::uint8_t value);
    // 1 for every received block, 0 to switch it off. The image already shown
    // is not loaded again and a running timer is not restarted for each
    // block: the timer looks at the time of the last block instead, so the
    // light still goes off 300 ms after it.
    void SetRxLed(std::uint8_t value);
    // Timer kRxLedTimer has fired (the window has killed it).
    void OnRxLedTimer();

    bool RxLedOn() const { return rxLedOn_; }

  private:
    IIndicatorView& view_;
    bool networkBoxOpen_ = false;
    int rxLedShown_ = -1;  // the RX LED picture on show: 1 on, 0 off, -1 none yet
    bool rxLedOn_ = false;
    std::int64_t lastRxBlockMs_ = 0;
};

}  // namespace stowline
