#include "headless/headless_host.h"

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

void CHeadlessHost::ReportFileError(const std::string&, const std::string&) {
    // The collector has said it on stderr; there is nobody else to tell.
}

}  // namespace stowline
