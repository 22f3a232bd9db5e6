#pragma once
// The program without a window (--headless): the collector started as the
// window starts it. The six "Connected Gateway" labels are kept in memory
// (they still decide which gateways get a time-sync reply), the traffic trace
// is dropped and reports go to stderr. No Qt widget is made, so no display
// and no Qt platform are needed.
#include <string>

#include "core/collector.h"
#include "net/gateway_server.h"
#include "net/server_window.h"

namespace stowline {

namespace platform {
class IEventLoop;
}

class CHeadlessHost : public IServerWindow, public ICollectorHost {
  public:
    // programFolder "" = the executable's folder.
    explicit CHeadlessHost(platform::IEventLoop& loop, std::string programFolder = {});

    // LoadSettings then Serve.
    void Start();
    // Reads Setup.ini; returns the Port text it names.
    const std::string& LoadSettings();
    void Serve();
    CGatewayServer& Server() { return core_.Server(); }

    // IServerWindow
    void SetNetworkPicture(std::uint8_t) override {}
    void SetRxLed(std::uint8_t) override {}
    std::string GatewayLabel(int index) override;
    void SetGatewayLabel(int index, const std::string& text) override;
    std::string PortBoxText() override { return portText_; }
    // The only box the server shows is the overflow, which it reports itself.
    void ShowMessage(const std::string&) override {}

    // ICollectorHost
    void ReportFileError(const std::string& path, const std::string& reason) override;

  private:
    std::string labels_[CGatewayServer::kLabelCount];
    std::string portText_;  // the Port box the window would show
    CCollector core_;
};

// The program without a window on the plain poll loop until the stop request
// (StopSignalFd), announced as a running copy of the kind "headless"; the
// exit status.
int RunHeadless();

}  // namespace stowline
