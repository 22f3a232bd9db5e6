#pragma once
// What this process writes on stderr, caught in a file for a test: fd 2 on
// Linux, the standard error handle on Windows (where the program's lines go).
#ifdef _WIN32
// Not <windows.h>: its macros take names of ours (ReportEvent, SendMessage).
#include <fileapi.h>
#include <handleapi.h>
#include <processenv.h>
#include <windef.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"

namespace stowline::testing {

#ifdef _WIN32
inline constexpr DWORD kStdErrorHandle = static_cast<DWORD>(-12);  // STD_ERROR_HANDLE
#endif

// What this process writes on stderr while the object lives.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
#ifdef _WIN32
        saved_ = ::GetStdHandle(kStdErrorHandle);
        file_ = ::CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ::SetStdHandle(kStdErrorHandle, file_);
#else
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
#endif
    }
    ~StderrCapture() {
#ifdef _WIN32
        ::SetStdHandle(kStdErrorHandle, saved_);
        ::CloseHandle(file_);
#else
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
#endif
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Every byte written so far.
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The lines without the system's line end (CR LF on Windows); a line
    // that lacks it keeps what it has, and so fails the test's comparison.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const std::string text = Text();
        std::size_t from = 0;
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', from)) {
            std::string line = text.substr(from, at - from);
#ifdef _WIN32
            if (line.ends_with('\r')) {
                line.pop_back();
            } else {
                line += "\\n without CR";
            }
#endif
            lines.push_back(line);
            from = at + 1;
        }
        if (from < text.size()) {
            lines.push_back(text.substr(from) + "(no line end)");
        }
        return lines;
    }

  private:
    TempDir dir_;
    std::string path_ = dir_.Path() + "/stderr.txt";
#ifdef _WIN32
    HANDLE saved_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    int saved_ = -1;
#endif
};

}  // namespace stowline::testing
