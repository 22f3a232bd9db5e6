#pragma once
// The program as a Windows service: run under the service manager, its own
// folder for Setup.ini and readings, its lines in the Event Log, and who else
// holds its port. Windows only (on Linux the systemd unit does this).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stowline::platform {

// The service's name in the service manager, and its Event Log source.
inline constexpr const char* kServiceName = "Stowline";
// The Event Log entry's id: its message is the line itself.
inline constexpr unsigned kEventLineId = 1;

// Runs body on the service's thread, reporting to the service manager:
// starting, running once body calls `running`, stopping on the manager's stop
// or shutdown control (which is also the stop request, see StopSignalFd) and
// stopped when body has returned (an exit status other than 0 as the
// service's own error code). Returns body's status, or -1 with `error` set
// when the program was not started by the service manager.
using ServiceBody = std::function<int(const std::function<void()>& running)>;
int RunAsService(const ServiceBody& body, std::string& error);

// %ProgramData%\Stowline\ (made when missing), with its trailing separator;
// "" when Windows names no such folder.
std::string ServiceDataFolder();

// From now on every stderr line also goes to the Event Log, under the source
// kServiceName, as an information entry (false: no longer).
void SendLinesToEventLog(bool on = true);
// An entry of the error type (the service cannot run), and on stderr.
void ReportServiceError(const std::string& message);

// A process: its id and its executable's file name ("stowline.exe").
struct PortHolder {
    std::uint32_t processId = 0;  // 0: none (known)
    std::string program;
};
// The program listening on a TCP port of this machine (IPv4).
PortHolder ListeningProgram(std::uint16_t port);
// Another running process whose executable has one of the file names (any
// case); id 0 when none.
PortHolder RunningProgram(const std::vector<std::string>& fileNames);

}  // namespace stowline::platform
