#pragma once
// What the connection server needs from the main window. Implemented by the
// window in the program and by fakes in tests.
#include <cstdint>
#include <string>

namespace stowline {

class IServerWindow {
  public:
    virtual ~IServerWindow() = default;
    virtual void SetNetworkPicture(std::uint8_t value) = 0;
    virtual void SetRxLed(std::uint8_t value) = 0;
    // The six "Connected Gateway" labels, index 0..5 = controls 1080..1085.
    virtual std::string GatewayLabel(int index) = 0;
    virtual void SetGatewayLabel(int index, const std::string& text) = 0;
    // The Port box's current text.
    virtual std::string PortBoxText() = 0;
    // A message box with one OK button ("Overflow ListenSocket ").
    virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace stowline
