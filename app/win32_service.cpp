#include "app/win32_service.h"

#include <algorithm>
#include <string>
#include <vector>

#include "headless/headless_host.h"
#include "net/gateway_server.h"
#include "platform/async_socket.h"
#include "platform/poll_event_loop.h"
#include "platform/service.h"
#include "platform/socket_calls.h"
#include "platform/stderr_line.h"
#include "platform/stop_signal.h"

namespace stowline {

namespace {

// The service's exit codes besides 0, as the service manager shows them.
constexpr int kNoDataFolder = 1;
constexpr int kBesideAWindowProgram = 2;

const std::vector<std::string> kStowlinePrograms = {"stowline.exe", "stowline-cli.exe"};

bool IsStowlineProgram(const std::string& name) {
    std::string lower;
    for (char c : name) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return std::find(kStowlinePrograms.begin(), kStowlinePrograms.end(), lower) !=
           kStowlinePrograms.end();
}

bool PortBusy(std::uint16_t port) {
    int err = 0;
    const int probe = platform::sockets::OpenBound(platform::CAsyncSocket::kAnyAddress, port, err);
    if (probe < 0) {
        return true;
    }
    platform::sockets::CloseStream(probe);
    return false;
}

// The Stowline program of a user that holds the port: the port's owner where
// the system names it, else (wine names none) any Stowline program running
// while the port is taken.
platform::PortHolder StowlineOnPort(std::uint16_t port) {
    if (!PortBusy(port)) {
        return {};
    }
    platform::PortHolder holder = platform::ListeningProgram(port);
    if (holder.processId == 0) {
        holder = platform::RunningProgram(kStowlinePrograms);
    }
    return IsStowlineProgram(holder.program) ? holder : platform::PortHolder{};
}

// The service does not run beside a Stowline program of a user on the same
// port: one of the two would only ever say that it cannot listen, and the
// gateways' readings would go to whichever holds the port.
std::string WhyNotBesideOthers(const std::string& portText, const std::string& folder) {
    const std::uint16_t port = PortFromText(portText);
    const platform::PortHolder holder = port == 0 ? platform::PortHolder{} : StowlineOnPort(port);
    if (holder.processId == 0) {
        return {};
    }
    return "the service does not run beside " + holder.program + " (process " +
           std::to_string(holder.processId) + "), which holds port " + std::to_string(port) +
           ": close that program, or give the service another Port in " + folder + "Setup.ini";
}

int ServeUntilStopped(const std::function<void()>& running) {
    platform::SendLinesToEventLog();
    const int stopFd = platform::StopSignalFd();
    const std::string folder = platform::ServiceDataFolder();
    if (folder.empty()) {
        platform::ReportServiceError(
            "the service has no folder for Setup.ini and readings: "
            "%ProgramData%\\Stowline cannot be made");
        return kNoDataFolder;
    }
    platform::PollEventLoop loop;
    if (stopFd >= 0) {
        loop.WatchFd(stopFd, platform::IEventLoop::kReadable, [&loop](unsigned) { loop.Quit(); });
    }
    CHeadlessHost host(loop, folder);
    if (const std::string why = WhyNotBesideOthers(host.LoadSettings(), folder); !why.empty()) {
        platform::ReportServiceError(why);
        return kBesideAWindowProgram;
    }
    host.Serve();
    running();
    platform::ReportOnStderr("service started; settings in " + folder + "Setup.ini");
    loop.Run();
    platform::ReportOnStderr("service stopping");
    return 0;
}

}  // namespace

int RunStowlineService() {
    std::string error;
    const int status = platform::RunAsService(ServeUntilStopped, error);
    if (status < 0) {
        platform::ReportOnStderr(
            "--service is for the service manager (" + error +
            "): start the service with \"sc start Stowline\"; stowline-cli.exe without "
            "--service runs in this console");
        return 2;
    }
    return status;
}

}  // namespace stowline
