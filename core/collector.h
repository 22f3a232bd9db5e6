#pragma once
// The collector without its window: the settings, the connection server, the
// protocol engine, the recorder's sink, the server's timers, the metrics
// responder and the recording options, started in two steps so that a window
// can put its own start-up steps in between. The window, the headless program
// and the test rigs all compose it; nothing here depends on Qt.
#include <memory>
#include <string>

#include "core/recording_options.h"
#include "net/gateway_server.h"
#include "net/metrics.h"
#include "net/server_timers.h"
#include "net/server_window.h"
#include "platform/stderr_line.h"
#include "protocol/interfaces.h"
#include "protocol/txrx_monitor.h"
#include "recording/readings_store.h"
#include "recording/recorder.h"
#include "settings/lang_ini.h"

namespace stowline {

namespace platform {
class IEventLoop;
}

// What the collector needs from its host besides the server's window.
class ICollectorHost {
  public:
    virtual ~ICollectorHost() = default;
    // A folder or day file could not be made, opened, locked, written or
    // closed. The collector has said so on stderr already (summed: a full
    // disk fails every frame), the same for every host.
    virtual void ReportFileError(const std::string& path, const std::string& reason) = 0;
};

// The Debug page's controls where there is no page: no trace is kept.
class CNoTraceView : public IMonitorView {
  public:
    std::size_t BoxLength(int) override { return 0; }
    void BoxClear(int) override {}
    void BoxCaretToEnd(int) override {}
    void BoxAppend(int, const std::string&) override {}
    void SetLabelText(int, const std::string&) override {}
    void AppendRtuItem(const std::string&) override {}
    void RefreshControls(int, int, int) override {}
    bool ShowsTrace(const std::string&) override { return false; }
};

class CCollector : public IRecordEnv, public IRecordingOptions {
  public:
    // programFolder "" = the executable's folder.
    CCollector(platform::IEventLoop& loop, IServerWindow& window, ICollectorHost& host,
               std::string programFolder = {});
    ~CCollector() override;
    CCollector(const CCollector&) = delete;
    CCollector& operator=(const CCollector&) = delete;

    // Step one: the gateway IDs emptied, Setup.ini found and read; the backup
    // folder and the recording options taken from it.
    const StartupSettings& LoadSettings();
    // Step two: the protocol initialised and fed by the server, the connection
    // state reset, the window's Port box text written back as "Port", listening,
    // the metrics responder and the server's timers started.
    void Serve();
    // The end: timers and responder stopped, every socket closed without close
    // handling. Also done on destruction.
    void Stop();

    CGatewayServer& Server() { return server_; }
    CTxRxMonitorDlg& Protocol() { return protocol_; }
    IRecordSink& Sink() { return sink_; }
    // Every line recorded from now on also goes to the store (nullptr: none).
    void KeepReadings(CReadingsStore* store) { recorded_.SetStore(store); }
    CLangIni& Settings() { return ini_; }
    const StartupSettings& Startup() const { return startup_; }
    const std::string& ProgramFolder() const { return programFolder_; }
    RecordingOptions& Options() { return options_; }
    bool TimersRunning() const { return timers_.Running(); }
    // The broker output's state for the totals line; "" while off.
    std::string OutputStatus() const { return output_ ? output_->StatusText() : std::string(); }
    // The lines a window shows below its totals: what is wrong with Setup.ini,
    // the connection rules in force, the broker output's state.
    std::string StatusLines() const;
    // Every event the program tells on stderr (connections, file errors, the
    // broker) also goes to listener, from the thread that reports it; an empty
    // function stops that. Stopped on Stop() at the latest.
    void ListenToEvents(platform::EventListener listener);
    // The metrics responder; nullptr while off.
    const CMetricsServer* Metrics() const { return metrics_.get(); }

    // IRecordEnv
    std::string BackupFolder() const override { return backupFolder_; }
    void SetBackupFolder(const std::string& folder) { backupFolder_ = folder; }
    void ReportFileError(const std::string& path, const std::string& reason) override;

    // IRecordingOptions
    int SaveBySensors() override { return options_.saveBySensors; }
    int SaveAsUnixFormat() override { return options_.saveAsUnixFormat; }

  private:
    platform::IEventLoop& loop_;
    IServerWindow& window_;
    ICollectorHost& host_;
    std::string programFolder_;
    CLangIni ini_;
    StartupSettings startup_;
    std::string backupFolder_;
    RecordingOptions options_;
    CNoTraceView noTrace_;  // until a window gives its Debug page
    CGatewayServer server_;
    CFileRecordSink sink_;
    CReadingTapSink recorded_{sink_};  // what the protocol records through
    CTxRxMonitorDlg protocol_;
    CServerTimers timers_;
    std::unique_ptr<IReadingsOutput> output_;  // the broker output, when on
    std::unique_ptr<CMetricsServer> metrics_;  // MetricsPort; reads the server
    bool listening_ = false;                   // an events listener was set here
};

}  // namespace stowline
