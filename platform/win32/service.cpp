// The service manager's side of the service: StartServiceCtrlDispatcherW and
// a ServiceMain that reports each state with SetServiceStatus.
#include "platform/service.h"

#include <iphlpapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <vector>

#include "platform/stderr_line.h"
#include "platform/stop_signal.h"
#include "platform/user_folders.h"
#include "platform/win32/wide.h"

namespace stowline::platform {

namespace {

// What the service manager waits for a state change before it gives up.
constexpr DWORD kStartWaitHintMs = 10000;
constexpr DWORD kStopWaitHintMs = 1000;

struct ServiceState {
    const ServiceBody* body = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    int result = 0;
    DWORD checkPoint = 0;
};

ServiceState& State() {
    static ServiceState state;
    return state;
}

void Report(DWORD state, DWORD waitHint, int exitStatus = 0) {
    ServiceState& s = State();
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = state;
    // Stop and shutdown only once running: a stop during the start waits for it.
    s.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.status.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    s.status.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
    s.status.dwWaitHint = waitHint;
    const bool settled = state == SERVICE_RUNNING || state == SERVICE_STOPPED;
    s.status.dwCheckPoint = settled ? 0 : ++s.checkPoint;
    if (s.handle != nullptr) {
        ::SetServiceStatus(s.handle, &s.status);
    }
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
            RequestStop();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    ServiceState& s = State();
    s.handle = ::RegisterServiceCtrlHandlerExW(Wide(kServiceName).c_str(), OnControl, nullptr);
    if (s.handle == nullptr) {
        s.result = 1;
        return;
    }
    Report(SERVICE_START_PENDING, kStartWaitHintMs);
    s.result = (*s.body)([] { Report(SERVICE_RUNNING, 0); });
    // Everything is closed by now: only then may the manager end the process.
    Report(SERVICE_STOPPED, 0, s.result);
}

HANDLE& EventSource() {
    static HANDLE source = nullptr;
    return source;
}

void ReportToEventLog(WORD type, const std::string& text) {
    HANDLE source = EventSource();
    if (source == nullptr) {
        return;
    }
    const std::wstring wide = Wide(text);
    const wchar_t* strings[] = {wide.c_str()};
    ::ReportEventW(source, type, 0, kEventLineId, nullptr, 1, 0, strings, nullptr);
}

std::string ProcessFileName(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return {};
    }
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    std::string name;
    if (::QueryFullProcessImageNameW(process, 0, path, &size)) {
        const std::string full = Narrow(std::wstring_view(path, size));
        name = full.substr(full.find_last_of("\\/") + 1);
    }
    ::CloseHandle(process);
    return name;
}

// The listening IPv4 sockets with their owners.
std::vector<MIB_TCPROW_OWNER_PID> Listeners() {
    ULONG size = 0;
    ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<unsigned char> buffer(size + 4096);
    size = static_cast<ULONG>(buffer.size());
    if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                              0) != NO_ERROR) {
        return {};
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    return std::vector<MIB_TCPROW_OWNER_PID>(table->table, table->table + table->dwNumEntries);
}

}  // namespace

int RunAsService(const ServiceBody& body, std::string& error) {
    State().body = &body;
    std::wstring name = Wide(kServiceName);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) {
        error = SystemErrorText(::GetLastError());
        return -1;
    }
    return State().result;
}

std::string ServiceDataFolder() {
    wchar_t* path = nullptr;
    std::string folder;
    if (::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, &path) == S_OK &&
        path != nullptr) {
        folder = Narrow(path) + "\\Stowline";
    }
    ::CoTaskMemFree(path);
    if (folder.empty() || !MakeFolders(folder)) {
        return {};
    }
    return folder + "\\";
}

void SendLinesToEventLog(bool on) {
    if (on && EventSource() == nullptr) {
        EventSource() = ::RegisterEventSourceW(nullptr, Wide(kServiceName).c_str());
    } else if (!on && EventSource() != nullptr) {
        ::DeregisterEventSource(EventSource());
        EventSource() = nullptr;
    }
}

void ReportServiceError(const std::string& message) {
    ReportToEventLog(EVENTLOG_ERROR_TYPE, message);
    HANDLE source = EventSource();
    EventSource() = nullptr;  // not a second time as information
    ReportOnStderr(message);
    EventSource() = source;
}

void ReportLineToEventLog(const std::string& line) {
    ReportToEventLog(EVENTLOG_INFORMATION_TYPE, line);
}

PortHolder ListeningProgram(std::uint16_t port) {
    for (const MIB_TCPROW_OWNER_PID& row : Listeners()) {
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && row.dwOwningPid != 0) {
            return PortHolder{row.dwOwningPid, ProcessFileName(row.dwOwningPid)};
        }
    }
    return {};
}

PortHolder RunningProgram(const std::vector<std::string>& fileNames) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return {};
    }
    PortHolder found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && found.processId == 0;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ::GetCurrentProcessId()) {
            continue;
        }
        for (const std::string& name : fileNames) {
            if (::lstrcmpiW(entry.szExeFile, Wide(name).c_str()) == 0) {
                found = PortHolder{entry.th32ProcessID, Narrow(entry.szExeFile)};
            }
        }
    }
    ::CloseHandle(snapshot);
    return found;
}

}  // namespace stowline::platform
