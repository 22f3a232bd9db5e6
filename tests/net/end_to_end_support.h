#pragma once
// The real Debug page object and the real recorder behind the server, with
// in-memory controls and a temporary backup folder; and the simulator run as
// a child process while the server's loop runs.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/collector.h"
#include "net_support.h"
#include "tests/common/temp_dir.h"
#include "tests/protocol/fakes.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace stowline::testing {

class MemoryView : public IMonitorView {
  public:
    std::size_t BoxLength(int boxId) override { return boxes[boxId].size(); }
    void BoxClear(int boxId) override { boxes[boxId].clear(); }
    void BoxCaretToEnd(int) override {}
    void BoxAppend(int boxId, const std::string& text) override { boxes[boxId] += text; }
    void SetLabelText(int labelId, const std::string& text) override { labels[labelId] = text; }
    void AppendRtuItem(const std::string& gatewayId) override { rtuItems.push_back(gatewayId); }
    void RefreshControls(int, int, int) override {}

    std::map<int, std::string> boxes;
    std::map<int, std::string> labels;
    std::vector<std::string> rtuItems;
};

class TempBackup : public IRecordEnv {
  public:
    TempBackup() : dir(folder_.Path()) {}
    std::string BackupFolder() const override { return dir + "/"; }
    void ReportFileError(const std::string& path, const std::string& reason) override {
        errors.push_back(path + ": " + reason);
    }
    // Every line of every day file, CR LF taken off.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) {
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                lines.push_back(line);
            }
        }
        return lines;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            if (e.is_regular_file()) {
                files.push_back(std::filesystem::relative(e.path(), dir).string());
            }
        }
        return files;
    }

  private:
    TempDir folder_;

  public:
    std::string dir;
    std::vector<std::string> errors;
};

// The collector as the program starts it, from a program folder of its own
// whose Setup.ini names the temporary backup folder and the unix time format;
// the trace kept in memory, file errors collected.
struct RealRig : ICollectorHost {
    RealRig() {
        std::ofstream(program.File("Setup.ini"), std::ios::binary)
            << "[setup]\r\npath=" << backup.BackupFolder() << "\r\nSaveAsUnixFormat=1\r\n";
        core.Protocol().SetView(view);
        core.LoadSettings();
        core.Serve();
    }
    bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
        return loop.RunUntil(done, timeoutMs);
    }
    void ReportFileError(const std::string& path, const std::string& reason) override {
        backup.ReportFileError(path, reason);
    }

    platform::PollEventLoop loop;
    FakeWindow window;
    MemoryView view;
    TempBackup backup;
    TempDir program;
    CCollector core{loop, window, *this, program.Folder()};
    CGatewayServer& server = core.Server();
};

struct SimResult {
    int exitCode = -1;
    std::string output;
};

// Runs stowline-gateway with `args` while `loop` serves; bounded in time.
inline SimResult RunSimulator(platform::PollEventLoop& loop, const std::vector<std::string>& args,
                              int timeoutMs = 20000) {
    SimResult r;
    TempDir out;
    const std::string outPath = out.File("sim-output.txt");
#ifdef _WIN32
    // The build's folder as the drive-relative path wine maps it to.
    const std::string exe = std::string(STOWLINE_PROGRAM_DIR) + "/stowline-gateway.exe";
    std::wstring command = L"\"" + std::wstring(exe.begin(), exe.end()) + L"\"";
    for (const std::string& a : args) {
        command += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring outWide(outPath.begin(), outPath.end());
    HANDLE outFile = ::CreateFileW(outWide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = outFile;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                          &pi)) {
        ::CloseHandle(outFile);
        r.output = "cannot start stowline-gateway.exe";
        return r;
    }
    ::CloseHandle(outFile);
    const bool ended = loop.RunUntil(
        [&] { return ::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, timeoutMs);
    DWORD code = 0;
    if (!ended) {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        r.output = "timed out\n";
    } else if (::GetExitCodeProcess(pi.hProcess, &code)) {
        r.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
#else
    std::string exe = std::string(STOWLINE_PROGRAM_DIR) + "/stowline-gateway";
    const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, outFd, 2);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(outFd);
    if (spawned != 0) {
        r.output = "cannot start " + exe;
        return r;
    }
    int status = 0;
    bool ended = loop.RunUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        r.output = "timed out\n";
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
#endif
    std::ifstream in(outPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.output += ss.str();
    return r;
}

}  // namespace stowline::testing
