#include "headless/headless_host.h"

#include "platform/stderr_line.h"

namespace stowline {

CHeadlessHost::CHeadlessHost(platform::IEventLoop& loop, std::string programFolder)
    : core_(loop, *this, *this, std::move(programFolder)) {}

void CHeadlessHost::Start() {
    portText_ = core_.LoadSettings().portText;
    core_.Serve();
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
    // A full disk fails every frame: said at most once a second per file.
    platform::ReportEvent("file error: " + path, "file error: " + path + ": " + reason);
}

}  // namespace stowline
