#pragma once
// The program without a window (--headless): the window's start-up from
// Setup.ini, the connection server with the page timers, the protocol and the
// recorder, all as in the window. The six "Connected Gateway" labels are kept
// in memory (they still decide which gateways get a time-sync reply), the
// traffic trace is dropped and reports go to stderr. No Qt widget is made, so
// no display and no Qt platform are needed.
#include <memory>
#include <string>

#include "net/gateway_server.h"
#include "net/metrics.h"
#include "net/page_timers.h"
#include "net/server_window.h"
#include "protocol/interfaces.h"
#include "protocol/txrx_monitor.h"
#include "recording/recorder.h"
#include "settings/lang_ini.h"

namespace stowline {

namespace platform {
class IEventLoop;
}

class CHeadlessHost : public IServerWindow,
                      public IRecordEnv,
                      public IRecordingOptions,
                      public IMonitorView {
  public:
    // programFolder "" = the executable's folder.
    explicit CHeadlessHost(platform::IEventLoop& loop, std::string programFolder = {});
    ~CHeadlessHost() override;

    // The start-up: settings, connection state, listening, timers.
    void Start();
    CGatewayServer& Server() { return server_; }

    // IServerWindow
    void SetNetworkPicture(std::uint8_t) override {}
    void SetRxLed(std::uint8_t) override {}
    std::string GatewayLabel(int index) override;
    void SetGatewayLabel(int index, const std::string& text) override;
    std::string PortBoxText() override { return portText_; }
    // The only box the server shows is the overflow, which it reports itself.
    void ShowMessage(const std::string&) override {}

    // IRecordEnv
    std::string BackupFolder() const override { return backupFolder_; }
    void ReportFileError(const std::string& path, const std::string& reason) override;

    // IRecordingOptions
    int SaveBySensors() override { return saveBySensors_; }
    int SaveAsUnixFormat() override { return saveAsUnixFormat_; }

    // IMonitorView: no trace is kept.
    std::size_t BoxLength(int) override { return 0; }
    void BoxClear(int) override {}
    void BoxCaretToEnd(int) override {}
    void BoxAppend(int, const std::string&) override {}
    void SetLabelText(int, const std::string&) override {}
    void AppendRtuItem(const std::string&) override {}
    void RefreshControls(int, int, int) override {}

  private:
    std::string programFolder_;
    CLangIni ini_;
    CGatewayServer server_;
    CFileRecordSink sink_;
    CTxRxMonitorDlg protocol_;
    CPageTimers timers_;
    platform::IEventLoop& loop_;
    std::unique_ptr<CMetricsServer> metrics_;  // MetricsPort; reads the server
    std::string labels_[CGatewayServer::kLabelCount];
    std::string backupFolder_;
    std::string portText_;
    int saveBySensors_ = 0;
    int saveAsUnixFormat_ = 0;
};

}  // namespace stowline
