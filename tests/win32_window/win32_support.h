#pragma once
// The Windows window's test rig: a program folder of its own with the images,
// message pumping until a condition holds, boxes recorded instead of shown,
// and gateways on loopback sockets.
// winsock2.h first: <windows.h> brings the old winsock.h otherwise.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "ui/win32/win32_text.h"
#include "ui/win32/win32_window.h"

namespace stowline::test {

// A build path as this system names it: under wine a POSIX path of the build
// machine becomes its DOS name (Z:\...).
inline std::filesystem::path HostPath(const std::string& path) {
    using DosName = wchar_t*(__cdecl*)(const char*);
    if (!path.empty() && path[0] == '/') {
        auto dos = reinterpret_cast<DosName>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
        if (dos != nullptr) {
            if (wchar_t* name = dos(path.c_str())) {
                std::filesystem::path p(name);
                ::HeapFree(::GetProcessHeap(), 0, name);
                return p;
            }
        }
    }
    return std::filesystem::path(WideText(path));
}

// A program folder with the images (all, or all but some) and a Setup.ini.
class ProgramFolder {
  public:
    explicit ProgramFolder(const std::string& ini, const std::vector<std::string>& leaveOut = {}) {
        wchar_t tmp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, tmp);
        dir_ = std::filesystem::path(tmp) /
               (L"stowline-win32-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter_));
        std::filesystem::create_directories(dir_);
        const std::filesystem::path images = HostPath(STOWLINE_PROGRAM_DIR);
        for (const char* name : {"ON.gif", "OFF.gif", "LedOn.gif", "LedOff.gif", "TeskLog.jpg"}) {
            bool skip = false;
            for (const auto& l : leaveOut) {
                skip = skip || l == name;
            }
            if (!skip) {
                std::filesystem::copy_file(images / name, dir_ / name,
                                           std::filesystem::copy_options::overwrite_existing);
            }
        }
        std::ofstream(dir_ / "Setup.ini", std::ios::binary) << ini;
    }
    ~ProgramFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // UTF-8, with the trailing backslash the program keeps.
    std::string Path() const { return Utf8Text(dir_.wstring()) + "\\"; }
    std::string Ini() const {
        std::ifstream in(dir_ / "Setup.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    static inline int counter_ = 0;
    std::filesystem::path dir_;
};

// The value of a [setup] key in the file's text, "<none>" without one.
inline std::string IniValue(const std::string& ini, const std::string& key) {
    std::istringstream in(ini);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "<none>";
}

class RecordingBoxes : public platform::IMessageBoxes {
  public:
    void ShowMessage(const std::string& text, platform::MessageIcon) override {
        texts.push_back(text);
    }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return answer;
    }
    void ShowFileError(const std::string& path, const std::string& reason) override {
        fileErrors.push_back(path + ": " + reason);
    }
    std::vector<std::string> texts, questions, fileErrors;
    bool answer = false;
};

// Serves the window's messages (and the sockets' and timers') until done()
// holds or timeoutMs has passed; false on the time-out. A GetMessage loop as
// the program's, so messages come in the order they come there (painting
// last), with a timer of its own to look at done() between them.
inline bool PumpUntil(CWin32TabDialog& w, const std::function<bool()>& done, int timeoutMs = 3000) {
    constexpr UINT kPollMs = 5;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const UINT_PTR timer = ::SetTimer(nullptr, 0, kPollMs, nullptr);
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < end) {
        MSG m;
        if (::GetMessageW(&m, nullptr, 0, 0) <= 0) {
            break;
        }
        if (!w.PreTranslate(m)) {
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
        }
        met = done();
    }
    ::KillTimer(nullptr, timer);
    return met;
}

inline void PumpFor(CWin32TabDialog& w, int ms) {
    PumpUntil(
        w, [] { return false; }, ms);
}

// A gateway on a blocking loopback socket.
class Gateway {
  public:
    Gateway() {
        WSADATA d;
        ::WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~Gateway() { Close(); }
    bool Connect(int port) {
        s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Send(const std::string& bytes) {
        ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0);
    }
    void Close() {
        if (s_ != INVALID_SOCKET) {
            ::closesocket(s_);
            s_ = INVALID_SOCKET;
        }
    }

  private:
    SOCKET s_ = INVALID_SOCKET;
};

// A loopback port nobody listens on now.
inline int FreePort() {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::closesocket(s);
    return ntohs(a.sin_port);
}

inline std::wstring Text(HWND hwnd) {
    return WindowText(hwnd);
}

// A window of its own for each test: a program folder, recorded boxes, a
// chosen folder and export file instead of the dialogs.
class WindowFixture : public ::testing::Test {
  protected:
    void Start(const std::string& ini, const std::vector<std::string>& leaveOut = {}) {
        window.reset();
        folder = std::make_unique<ProgramFolder>(ini, leaveOut);
        Win32WindowOptions options;
        options.programFolder = folder->Path();
        options.programPath = "C:\\Program Files\\Stowline\\stowline.exe";
        options.boxes = &boxes;
        options.chooseFolder = [this](HWND) { return chosenFolder; };
        options.chooseExportFile = [this](HWND) { return chosenExportFile; };
        options.chooseTraceFile = [this](HWND) { return chosenExportFile; };
        window = std::make_unique<CWin32TabDialog>(options);
        ASSERT_TRUE(window->Create());
        PumpFor(*window, 50);
    }
    void TearDown() override { window.reset(); }
    HWND Item(int id) { return window->Item(id); }
    std::string Loaded(int pictureId) {
        const std::string path = window->Picture(pictureId).LoadedPath();
        return path.substr(path.find_last_of('\\') + 1);
    }
    bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
        return PumpUntil(*window, done, ms);
    }
    int Port() { return window->Core().Server().ListeningPort(); }

    RecordingBoxes boxes;
    std::unique_ptr<ProgramFolder> folder;
    std::unique_ptr<CWin32TabDialog> window;
    std::string chosenFolder;
    std::wstring chosenExportFile;
};

}  // namespace stowline::test
