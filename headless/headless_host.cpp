#include "headless/headless_host.h"

#include "platform/poll_event_loop.h"
#include "platform/stop_signal.h"

namespace stowline {

CHeadlessHost::CHeadlessHost(platform::IEventLoop& loop, std::string programFolder)
    : core_(loop, *this, *this, std::move(programFolder)) {}

void CHeadlessHost::Start() {
    LoadSettings();
    Serve();
}

const std::string& CHeadlessHost::LoadSettings() {
    portText_ = core_.LoadSettings().portText;
    return portText_;
}

void CHeadlessHost::Serve() {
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

int RunHeadless() {
    // Handlers first: a stop during start-up is served once the loop runs.
    const int stopFd = platform::StopSignalFd();
    platform::AnnounceRunningCopy("headless");
    {
        platform::PollEventLoop loop;
        if (stopFd >= 0) {
            loop.WatchFd(stopFd, platform::IEventLoop::kReadable,
                         [&loop](unsigned) { loop.Quit(); });
        }
        CHeadlessHost host(loop);
        host.Start();
        loop.Run();
    }
    // The files are closed: a session's end waiting for that may go on.
    platform::RunningCopyFinished();
    return 0;
}

}  // namespace stowline
