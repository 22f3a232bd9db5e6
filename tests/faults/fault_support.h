#pragma once
// Harness of the fault tests: the real program started from a temporary copy
// of its folder with a Setup.ini of the test's own, gateways on loopback
// sockets, frames whose reading lines are known in advance, a scan of the day
// files that checks every line is whole, and small helpers for mounts, file
// locks held by another process and /proc figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/frames.h"
#include "tests/common/loopback.h"

extern char** environ;

#include "tests/common/temp_dir.h"

namespace stowline::faults {

namespace fs = std::filesystem;
using testing::FreePort;
using testing::LoopbackClient;

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Waits until `done` holds, checking every 10 ms; returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool IsRoot() {
    return ::geteuid() == 0;
}

// A size-limited tmpfs; empty text on success, else why it could not be made.
inline std::string MountTmpfs(const std::string& dir, const std::string& options) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return "mount -t tmpfs -o " + options + " " + dir + ": " + std::strerror(errno);
    }
    return {};
}

inline bool RemountTmpfs(const std::string& dir, bool readOnly, const std::string& options) {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

// The test's temporary folder, with tmpfs mounts under it taken off first.
class MountingTempDir : public testing::TempDir {
  public:
    MountingTempDir() = default;
    ~MountingTempDir() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
            ::umount2(it->c_str(), MNT_DETACH);
        }
    }
    // Mounts a tmpfs at Sub(name); empty text on success.
    std::string Mount(const std::string& name, const std::string& options) {
        const std::string p = Sub(name);
        std::string err = MountTmpfs(p, options);
        if (err.empty()) {
            mounts_.push_back(p);
        }
        return err;
    }

  private:
    std::vector<std::string> mounts_;
};
using TempDir = MountingTempDir;

// Fills the file system of `dir` with one file until a write reports ENOSPC;
// returns that file's path.
inline std::string FillDisk(const std::string& dir) {
    const std::string path = dir + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string chunk(65536, 'x');
    for (std::size_t size = chunk.size(); fd >= 0 && size > 0;) {
        const ssize_t n = ::write(fd, chunk.data(), size);
        if (n < 0) {
            if (errno != ENOSPC) {
                break;
            }
            size /= 2;  // down to single bytes, so that nothing is left
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return path;
}

// TCP ports on which process `pid` listens, from /proc (no connection made).
inline std::set<int> ListeningPorts(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        const std::string target = fs::read_symlink(e.path(), ec2).string();
        if (!ec2 && target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<int> ports;
    std::istringstream table(ReadAll("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (state == "0A" && inodes.count(inode) != 0) {
            ports.insert(
                static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

// A kB figure of /proc/<pid>/status such as "VmRSS:", -1 when it is gone.
inline long StatusKb(pid_t pid, const std::string& field) {
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

// Resident memory of a process in kB (VmRSS), -1 when it is gone.
inline long RssKb(pid_t pid) {
    return StatusKb(pid, "VmRSS:");
}

// ---------------------------------------------------------------- frames

// One RDataAuto frame of a gateway and the reading lines it must give with
// "SaveAsUnixFormat=1" in the per-gateway mode.
struct DataFrame {
    std::string id;                                 // eight characters
    long long stamp = 1700000000;                   // seconds
    std::vector<std::vector<std::string>> records;  // values of records A, B, ...

    std::string Body() const {
        std::string b = std::to_string(stamp) + "\t7\t";
        for (std::size_t r = 0; r < records.size(); ++r) {
            b += "#1";
            b.push_back(static_cast<char>('A' + r));
            b.push_back('#');
            for (std::size_t v = 0; v < records[r].size(); ++v) {
                b += (v > 0 ? "," : "") + records[r][v];
            }
            b.push_back('\t');
        }
        return b;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (std::size_t r = 0; r < records.size(); ++r) {
            for (std::size_t v = 0; v < records[r].size(); ++v) {
                lines.push_back(id + "_" + static_cast<char>('A' + r) + "_" +
                                std::to_string(v + 1) + "," + std::to_string(stamp * 1000) + "," +
                                records[r][v]);
            }
        }
        return lines;
    }
};

// SOF, ID, CMD, M-COUNTER, S-COUNTER, LEN, BODY, CHECKSUM, EOF, the ID cut or
// padded with NULs to eight characters. `len` replaces the LEN field when
// given (four characters).
inline std::string GatewayFrame(const std::string& id8, const std::string& body,
                                std::uint8_t command = 0x31, bool badChecksum = false,
                                const std::string& len = {}) {
    std::string id = id8.substr(0, 8);
    id.resize(8, '\0');
    testing::FrameFields fields;
    fields.mCounter = "01";
    fields.len = len;
    fields.badChecksum = badChecksum;
    return testing::MakeFrame(id, command, body, fields);
}

inline std::string Bytes(const DataFrame& frame) {
    return GatewayFrame(frame.id, frame.Body());
}

// A frame of gateway `id` numbered `seq`: `records` records of `values`
// values, each value "<seq>.<record><value>", so that every line is unique.
inline DataFrame NumberedFrame(const std::string& id, int seq, int records = 1, int values = 2) {
    DataFrame f;
    f.id = id;
    f.stamp = 1700000000LL + seq;
    for (int r = 0; r < records; ++r) {
        std::vector<std::string> vals;
        for (int v = 0; v < values; ++v) {
            vals.push_back(std::to_string(seq) + "." + std::to_string(r) + std::to_string(v));
        }
        f.records.push_back(vals);
    }
    return f;
}

// ---------------------------------------------------------------- gateway

// Opens `n` connections at once (non-blocking), waits at most `waitMs` for
// them to be set up, then closes them all without a byte; returns how many
// were set up.
inline int ConnectionBurst(int port, int n, int waitMs) {
    const sockaddr_in a = testing::LoopbackAddress(port);
    std::vector<pollfd> fds;
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        fds.push_back(pollfd{fd, POLLOUT, 0});
    }
    int up = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<bool> done(fds.size(), false);
    while (up < n && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!done[i]) {
                waiting.push_back(fds[i]);
                which.push_back(i);
            }
        }
        if (::poll(waiting.data(), waiting.size(), 20) <= 0) {
            continue;
        }
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents != 0) {
                done[which[k]] = true;
                up += (waiting[k].revents & POLLOUT) != 0 ? 1 : 0;
            }
        }
    }
    for (const pollfd& p : fds) {
        ::close(p.fd);
    }
    return up;
}

// The gateway ID a WSetTime reply is addressed to, or empty when it is no
// WSetTime frame.
inline std::string ReplyId(const std::string& reply) {
    if (reply.size() != 29 || reply[0] != '\x0B' || static_cast<unsigned char>(reply[9]) != 0x2C) {
        return {};
    }
    return reply.substr(1, 8);
}

// ---------------------------------------------------------------- day files

// Every day file under a record root, with the checks that hold whatever
// happened: each file is whole lines ended by CR LF, each line has the shape
// of a reading line.
struct DayScan {
    std::map<std::string, std::vector<std::string>> files;  // path -> lines
    std::vector<std::string> problems;

    std::multiset<std::string> AllLines() const {
        std::multiset<std::string> all;
        for (const auto& [path, lines] : files) {
            all.insert(lines.begin(), lines.end());
        }
        return all;
    }
    std::size_t LineCount() const {
        std::size_t n = 0;
        for (const auto& [path, lines] : files) {
            n += lines.size();
        }
        return n;
    }
};

// "<id>_<code>_<number>,<digits>,<value>" as the per-gateway mode with Unix
// time stamps writes it; the ID is eight characters without "_" or ",".
inline bool ReadingLineShape(const std::string& line) {
    if (line.size() < 15 || line[8] != '_' || line[10] != '_') {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        if (line[i] == '_' || line[i] == ',' || static_cast<unsigned char>(line[i]) < 0x20) {
            return false;
        }
    }
    const std::size_t c1 = line.find(',', 11);
    if (c1 == std::string::npos || c1 == 11 || c1 > 13) {
        return false;
    }
    for (std::size_t i = 11; i < c1; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
    }
    const std::size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string::npos || c2 == c1 + 1 || line.find(',', c2 + 1) != std::string::npos) {
        return false;
    }
    for (std::size_t i = c1 + 1; i < c2; ++i) {
        if ((line[i] < '0' || line[i] > '9') && line[i] != '-') {
            return false;
        }
    }
    return true;
}

inline DayScan ScanDayFiles(const std::string& backupFolder) {
    DayScan scan;
    const std::string root = backupFolder + "Korvane";
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        return scan;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Hidden files are the program's own (the broker output's offsets).
        if (!it->is_regular_file() || it->path().filename().string().front() == '.') {
            continue;
        }
        const std::string path = it->path().string();
        const std::string bytes = ReadAll(path);
        std::vector<std::string>& lines = scan.files[path];
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t crlf = bytes.find("\r\n", at);
            if (crlf == std::string::npos) {
                scan.problems.push_back(path + ": ends in a cut line \"" + bytes.substr(at) + "\"");
                break;
            }
            std::string line = bytes.substr(at, crlf - at);
            if (line.find_first_of("\r\n") != std::string::npos || !ReadingLineShape(line)) {
                scan.problems.push_back(path + ": bad line \"" + line + "\"");
            }
            lines.push_back(std::move(line));
            at = crlf + 2;
        }
    }
    return scan;
}

// Today's day file of a gateway, as the recorder names it.
inline std::string DayFilePath(const std::string& backupFolder, const std::string& id,
                               std::time_t when = std::time(nullptr)) {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    char day[64];
    std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const std::string d = day;
    return backupFolder + "Korvane/" + d.substr(0, 4) + "/" + d.substr(4, 2) + "/" + d + "_" + id +
           ".csv";
}

// Every file and folder below `dir` (relative paths), to show that nothing
// was written where it should not be.
inline std::set<std::string> Tree(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        out.insert(fs::relative(it->path(), dir).string());
    }
    return out;
}

// ---------------------------------------------------------------- lock

// A helper process that holds an exclusive flock on a file until it is ended.
class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and _exit.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
            [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char c = 0;
        locked_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'L';
        ::close(ready[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Locked() const { return locked_; }
    void Release() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// ---------------------------------------------------------------- program

// posix_spawn's argv: exe, the words, nullptr (pointers into both).
inline std::vector<char*> SpawnArgv(std::string& exe, std::vector<std::string>& words) {
    std::vector<char*> argv{exe.data()};
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// The program folder under test: this build's, or another build's named by
// STOWLINE_FAULTS_PROGRAM_DIR (for example a release build).
inline std::string ProgramDir() {
    const char* other = std::getenv("STOWLINE_FAULTS_PROGRAM_DIR");
    return other != nullptr && *other != '\0' ? other : STOWLINE_PROGRAM_DIR;
}

// The program's test-only length of a minute (in ms) for the grace of a
// connection that has sent nothing and for StaleMinutes.
inline constexpr const char* kMinuteMsVariable = "STOWLINE_TEST_MINUTE_MS";

// The real program, run from a temporary copy of its folder.
class Program {
  public:
    static constexpr const char* kFileErrorPrefix = "stowline: file error: ";

    explicit Program(const TempDir& tmp) : work_(tmp.Path()) {
        folder_ = tmp.Sub("program") + "/";
        fs::copy(ProgramDir(), folder_,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove(folder_ + "Setup.ini");
        outPath_ = work_ + "/program-output.txt";
    }
    ~Program() { Kill(SIGKILL); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Command-line arguments of the next Start.
    std::vector<std::string> args;
    // false: started with no display and no Qt platform set at all.
    bool offscreen = true;
    // "soft:hard" limit of open files for the next Start, set through
    // prlimit(1); empty: this process's own.
    std::string openFileLimit;
    // The working directory of the next Start; empty: the test's folder.
    std::string workingDir;

    const std::string& Folder() const { return folder_; }
    // An environment variable for the next start (nullopt: unset it), in
    // place of the test's own and of the harness's choices.
    void SetEnv(const std::string& name, std::optional<std::string> value) {
        env_[name] = std::move(value);
    }
    std::string SetupPath() const { return folder_ + "Setup.ini"; }
    // A Setup.ini with the given port and backup folder (ending in "/") and
    // time stamps as Unix milliseconds, so that the lines are known in advance.
    void WriteSetup(int port, const std::string& backupFolder, const std::string& extra = {}) {
        WriteFile(SetupPath(), "[setup]\r\npath=" + backupFolder + "\r\nPort=" +
                                   std::to_string(port) + "\r\nSaveAsUnixFormat=1\r\n" + extra);
    }

    // Starts the program and waits until it listens on `port` (-1: on any
    // port). False, with the reason in Output(), when it does not.
    bool Start(int port, int timeoutMs = 30000) {
        if (!Spawn()) {
            return false;
        }
        const bool up = WaitFor(
            [&] {
                if (!Alive()) {
                    return true;
                }
                const std::set<int> ports = ListeningPorts(pid_);
                return port < 0 ? !ports.empty() : ports.count(port) != 0;
            },
            timeoutMs);
        return up && Alive();
    }

    // Starts the program and returns at once.
    bool Spawn() {
        std::map<std::string, std::optional<std::string>> set = env_;
        if (offscreen) {
            set.emplace("QT_QPA_PLATFORM", "offscreen");
        } else {
            // No display and no Qt platform at all.
            set.emplace("QT_QPA_PLATFORM", std::nullopt);
            set.emplace("DISPLAY", std::nullopt);
            set.emplace("WAYLAND_DISPLAY", std::nullopt);
        }
        set.emplace("XDG_CONFIG_HOME", work_ + "/config");
        set["ASAN_OPTIONS"] = std::nullopt;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string kv = *e;
            if (set.count(kv.substr(0, kv.find('='))) == 0) {
                env.push_back(kv);
            }
        }
        for (const auto& [name, value] : set) {
            if (value) {
                env.push_back(name + "=" + *value);
            }
        }
        // A small quarantine, so that resident memory says what the program
        // keeps rather than what the sanitizer holds back.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      (asan != nullptr && *asan != '\0' ? ":" : "") + "quarantine_size_mb=8");
        std::vector<char*> envp;
        for (auto& kv : env) {
            envp.push_back(kv.data());
        }
        envp.push_back(nullptr);

        const int out = outputFd_ >= 0 ? ::fcntl(outputFd_, F_DUPFD_CLOEXEC, 3)
                                       : ::open(outPath_.c_str(),
                                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out, 1);
        posix_spawn_file_actions_adddup2(&fa, out, 2);
        // A relative path written by mistake would land here, where tests look.
        posix_spawn_file_actions_addchdir_np(
            &fa, workingDir.empty() ? work_.c_str() : workingDir.c_str());
        std::string exe = folder_ + "stowline";
        std::vector<std::string> words = args;
        std::vector<char*> argv{exe.data()};
        std::string prlimit = "/usr/bin/prlimit", nofile = "--nofile=" + openFileLimit;
        if (!openFileLimit.empty()) {
            argv = {prlimit.data(), nofile.data(), exe.data()};  // prlimit execs: same pid
        }
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // For the next starts: standard output and error go to `fd` (a pipe, say)
    // instead of the file that Output() reads.
    void SetOutputFd(int fd) { outputFd_ = fd; }

    pid_t Pid() const { return pid_; }
    // True while the process runs; records how it ended otherwise.
    bool Alive() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    // The port the program listens on, 0 when none.
    int Port() const {
        const std::set<int> ports = ListeningPorts(pid_);
        return ports.empty() ? 0 : *ports.begin();
    }
    long Rss() const { return RssKb(pid_); }

    // Ends the program with `sig` and reaps it.
    void Kill(int sig) {
        if (pid_ > 0) {
            ::kill(pid_, sig);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
            pid_ = -1;
        }
    }
    void Stop() { Kill(SIGTERM); }
    // Sends `sig` and waits at most timeoutMs for the end; the milliseconds it
    // took, or -1 when it still runs (it is then killed). Status() says how it ended.
    long long SignalAndWait(int sig, int timeoutMs) {
        if (pid_ <= 0) {
            return -1;
        }
        const auto start = std::chrono::steady_clock::now();
        ::kill(pid_, sig);
        const bool ended = WaitFor([&] { return !Alive(); }, timeoutMs);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        if (!ended) {
            Kill(SIGKILL);
            return -1;
        }
        return took;
    }
    // The wait status of the last run that ended.
    int Status() const { return status_; }

    // Standard output and error of every run so far.
    std::string Output() const { return ReadAll(outPath_); }
    // The recorder's failure reports, one each: "<path>: <reason>". A line
    // that stands for N of them ("... (N like this since the last line)")
    // gives N.
    std::vector<std::string> FileErrors() const {
        std::vector<std::string> errors;
        for (const auto& [report, count] : CountedLines(kFileErrorPrefix)) {
            errors.insert(errors.end(), static_cast<std::size_t>(count), report);
        }
        return errors;
    }
    // The lines that start with `prefix` (cut off), each with the number of
    // events it stands for, in order.
    std::vector<std::pair<std::string, long>> CountedLines(const std::string& prefix) const {
        static const std::string kCount = " like this since the last line)";
        std::vector<std::pair<std::string, long>> lines;
        std::istringstream in(Output());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) != 0) {
                continue;
            }
            line.erase(0, prefix.size());
            long count = 1;
            const std::size_t open = line.rfind(" (");
            if (open != std::string::npos && line.size() > kCount.size() &&
                line.compare(line.size() - kCount.size(), kCount.size(), kCount) == 0) {
                count = std::atol(line.c_str() + open + 2);
                line.erase(open);
            }
            lines.emplace_back(line, count);
        }
        return lines;
    }
    // What a sanitizer said about the program, if anything.
    std::string SanitizerReport() const {
        const std::string out = Output();
        for (const char* mark : {"AddressSanitizer", "runtime error:", "LeakSanitizer"}) {
            const std::size_t at = out.find(mark);
            if (at != std::string::npos) {
                return out.substr(at > 200 ? at - 200 : 0, 2000);
            }
        }
        return {};
    }

  private:
    std::string work_;
    std::string folder_;
    std::map<std::string, std::optional<std::string>> env_;
    std::string outPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    int outputFd_ = -1;
};

// The program in a fresh temporary folder, its Setup.ini written for a free
// port and a backup folder there; not started yet.
struct ProgramSetup {
    ProgramSetup() { program.WriteSetup(port, backup); }

    TempDir tmp;
    Program program{tmp};
    std::string backup = tmp.Sub("backup") + "/";
    int port = FreePort();
};

// The body of a GET /metrics on 127.0.0.1:port, empty when it fails.
inline std::string ScrapeMetrics(int port) {
    LoopbackClient c;
    if (!c.Connect(port) || !c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        return {};
    }
    const std::string answer = c.Read(1 << 22, 5000);
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
        return {};
    }
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

// The value of a sample without labels in a metrics text, -1 when absent.
inline long long MetricValue(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

// The number after `label` in the simulator's summary, -1 when absent.
inline long long SummaryFigure(const std::string& summary, const std::string& label) {
    const std::size_t at = summary.find(label);
    return at == std::string::npos ? -1 : std::atoll(summary.c_str() + at + label.size());
}

}  // namespace stowline::faults

namespace stowline::faults {

// What became of one frame sent to the program.
enum class Outcome { Recorded, Reported, Nothing };

inline const char* OutcomeName(Outcome o) {
    return o == Outcome::Recorded ? "recorded" : o == Outcome::Reported ? "reported" : "nothing";
}

// Sends a frame and waits until all its lines are in the day files, or a new
// failure report has come, whichever is first.
inline Outcome SendFrame(Program& program, LoopbackClient& gateway, const DataFrame& frame,
                         const std::string& backupFolder, int timeoutMs = 5000) {
    const std::size_t reportsBefore = program.FileErrors().size();
    const std::vector<std::string> want = frame.Lines();
    if (!gateway.Send(Bytes(frame))) {
        return Outcome::Nothing;
    }
    Outcome outcome = Outcome::Nothing;
    WaitFor(
        [&] {
            const std::multiset<std::string> all = ScanDayFiles(backupFolder).AllLines();
            if (std::all_of(want.begin(), want.end(),
                            [&](const std::string& l) { return all.count(l) != 0; })) {
                outcome = Outcome::Recorded;
            } else if (program.FileErrors().size() > reportsBefore) {
                outcome = Outcome::Reported;
            }
            return outcome != Outcome::Nothing;
        },
        timeoutMs);
    return outcome;
}

}  // namespace stowline::faults

namespace stowline::faults {

// The gateway simulator running beside the test; ended (SIGKILL) and reaped
// when the object goes, unless it has ended by itself.
class SimulatorRun {
  public:
    SimulatorRun(const std::vector<std::string>& args, const std::string& outPath)
        : outPath_(outPath) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string exe = ProgramDir() + "/stowline-gateway";
        std::vector<std::string> copy = args;
        std::vector<char*> argv = SpawnArgv(exe, copy);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out, 1);
        posix_spawn_file_actions_adddup2(&fa, out, 2);
        if (::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        ::close(out);
    }
    ~SimulatorRun() { Kill(); }
    SimulatorRun(const SimulatorRun&) = delete;
    SimulatorRun& operator=(const SimulatorRun&) = delete;

    bool Started() const { return pid_ > 0; }
    // Waits for the end; false when it did not end in time (it is then killed).
    bool Wait(int timeoutMs, int* exitCode) {
        int status = 0;
        const bool ended =
            pid_ > 0 &&
            WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
        if (!ended) {
            Kill();
            return false;
        }
        pid_ = -1;
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string Output() const { return ReadAll(outPath_); }

  private:
    std::string outPath_;
    pid_t pid_ = -1;
};

}  // namespace stowline::faults
