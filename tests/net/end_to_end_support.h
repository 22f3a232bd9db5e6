#pragma once
// The real Debug page object and the real recorder behind the server, with
// in-memory controls and a temporary backup folder; and the simulator run as
// a child process while the server's loop runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/collector.h"
#include "net_support.h"
#include "tests/common/temp_dir.h"
#include "tests/protocol/fakes.h"

extern char** environ;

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
    TempBackup() {
        char tmpl[] = "/tmp/stowline-net-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~TempBackup() override { std::filesystem::remove_all(dir); }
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
    std::string exe = std::string(STOWLINE_PROGRAM_DIR) + "/stowline-gateway";
    char outTmpl[] = "/tmp/stowline-sim-out-XXXXXX";
    int outFd = ::mkstemp(outTmpl);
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
    SimResult r;
    if (::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        r.output = "cannot start " + exe;
        ::close(outFd);
        ::unlink(outTmpl);
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    bool ended = loop.RunUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        r.output = "timed out\n";
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    std::ifstream in(outTmpl);
    std::stringstream ss;
    ss << in.rdbuf();
    r.output += ss.str();
    ::close(outFd);
    ::unlink(outTmpl);
    return r;
}

}  // namespace stowline::testing
