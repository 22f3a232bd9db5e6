#include "app/headless_host.h"

#include "platform/program_folder.h"
#include "platform/stderr_line.h"

namespace stowline {

CHeadlessHost::CHeadlessHost(platform::IEventLoop& loop, std::string programFolder)
    : programFolder_(programFolder.empty() ? platform::ProgramFolder() : std::move(programFolder)),
      server_(loop, *this),
      sink_(static_cast<IRecordEnv&>(*this)),
      protocol_(*this, server_, sink_, *this),
      timers_(loop, server_),
      loop_(loop) {}

CHeadlessHost::~CHeadlessHost() {
    metrics_.reset();
    timers_.Stop();
    server_.SetFrameProcessor(nullptr);
    server_.CloseAll();
}

void CHeadlessHost::Start() {
    // The window's start-up order, without its controls.
    CGatewayServer::EmptyGatewayIds();
    const StartupSettings s = OpenStartupSettings(ini_, programFolder_);
    backupFolder_ = s.backupFolder;
    portText_ = s.portText;
    saveAsUnixFormat_ = s.saveAsUnixFormat;
    saveBySensors_ = s.saveBySensors;
    protocol_.OnInitDialog();
    server_.SetFrameProcessor(&protocol_);
    server_.ResetConnectionState();
    // The window writes the Port box back at start; so does this.
    StorePortText(ini_, portText_);
    server_.StartListening();
    metrics_ = StartMetrics(loop_, server_, s.metricsPort);
    timers_.Start();
}

std::string CHeadlessHost::GatewayLabel(int index) {
    return index >= 0 && index < CGatewayServer::kLabelCount ? labels_[index] : std::string();
}

void CHeadlessHost::SetGatewayLabel(int index, const std::string& text) {
    if (index >= 0 && index < CGatewayServer::kLabelCount) {
        labels_[index] = text;
    }
}

void CHeadlessHost::ReportFileError(const std::string& path, const std::string& reason) {
    platform::ReportOnStderr("file error: " + path + ": " + reason);
}

}  // namespace stowline
