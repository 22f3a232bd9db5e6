// What the Win32 layer does of its own: day files shared for reading only,
// reparse points refused, UTF-8 names as UTF-16, the settings file replaced
// over the old one, the Run key, the stop request, the zone seam.
#include <gtest/gtest.h>

#include <windows.h>
// <windows.h> names one of ours as a macro.
#undef WriteProfileString

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/async_socket.h"
#include "platform/autostart.h"
#include "platform/day_file.h"
#include "platform/event_loop.h"
#include "platform/local_time.h"
#include "platform/poll_wait.h"
#include "platform/profile_writer.h"
#include "platform/service.h"
#include "platform/settings_file.h"
#include "platform/socket_calls.h"
#include "platform/stderr_line.h"
#include "platform/stop_signal.h"
#include "platform/text_codec.h"
#include "tests/common/loopback.h"
#include "tests/common/stderr_capture.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wine.h"

namespace stowline::platform {
namespace {

std::wstring W(const std::string& utf8) {
    const std::u16string u = Utf8ToUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string ReadAllOf(const std::string& path) {
    std::string out;
    EXPECT_EQ(ReadSettingsFile(path, out), FileRead::kOk) << path;
    return out;
}

TEST(Win32DayFile, OthersMayReadButNotWriteWhileItIsOpen) {
    testing::TempDir dir;
    const std::string path = dir.File("20240101_RTU00001.csv");
    DayFile file;
    ASSERT_EQ(file.Open(path), 0);
    ASSERT_EQ(file.Append("a,1\r\n", 5), 0);

    HANDLE reader = ::CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "a reader is let in";
    ::CloseHandle(reader);
    HANDLE writer =
        ::CreateFileW(W(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a second writer is kept out";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_EQ(file.Close(), 0);

    // Another program writing the file: the recorder's open is refused, and
    // the refusal reads as a file held by another.
    HANDLE other = ::CreateFileW(W(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The fastest of a few refusals: a machine under load may take the
    // processor away in the middle of one, but a wait longer than allowed
    // makes every one of them slow.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5 && fastest >= std::chrono::milliseconds(100); ++i) {
        const auto refusedAt = std::chrono::steady_clock::now();
        const int err = file.Open(path);
        fastest = std::min(fastest, std::chrono::steady_clock::now() - refusedAt);
        EXPECT_TRUE(IsHeldByAnother(err)) << ErrorText(err);
        EXPECT_FALSE(ErrorText(err).empty());
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(100))
        << "a file held for good holds the frame a few milliseconds at most";
    ::CloseHandle(other);
    EXPECT_EQ(ReadAllOf(path), "a,1\r\n") << "bytes as written: CR LF stays CR LF";

    // A tool that holds it for a moment only: the open waits for it. A try
    // counts when the tool was running as the open began and let go well
    // within the time the open may wait (under load, or while wine starts a
    // thread, the tool may hold it far longer than it means to).
    using Clock = std::chrono::steady_clock;
    int afterMoment = -1;
    bool counted = false;
    for (int attempt = 0; attempt < 20 && !counted; ++attempt) {
        other = ::CreateFileW(W(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        std::atomic<bool> running{false};
        Clock::time_point heldFrom, letGo;
        std::thread tool([&, other] {
            heldFrom = Clock::now();
            running = true;
            // Spun, not slept: the system's sleep may be coarser than the wait allowed.
            const auto due = heldFrom + std::chrono::microseconds(500);
            while (Clock::now() < due) {
            }
            ::CloseHandle(other);
            letGo = Clock::now();
        });
        while (!running) {
            std::this_thread::yield();
        }
        const auto openFrom = Clock::now();
        afterMoment = file.Open(path);
        tool.join();
        counted = letGo > openFrom &&
                  letGo - heldFrom < std::chrono::microseconds(DayFile::kLockRetryMicros * 2 / 3);
        if (!counted && afterMoment == 0) {
            ASSERT_EQ(file.Close(), 0);
        }
    }
    ASSERT_TRUE(counted) << "no try where the tool held the file for a moment only";
    EXPECT_EQ(afterMoment, 0) << ErrorText(afterMoment);
    EXPECT_EQ(file.Append("b,2\r\n", 5), 0);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadAllOf(path), "a,1\r\nb,2\r\n");
}

TEST(Win32DayFile, AReparsePointOrAFolderIsRefused) {
    testing::TempDir dir;
    const std::string target = dir.File("real.csv");
    std::ofstream(target) << "x";
    const std::string link = dir.File("link.csv");
    DayFile file;
    ASSERT_TRUE(::CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(),
                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        << ErrorText(::GetLastError());
    const DWORD attrs = ::GetFileAttributesW(W(link).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // wine 8 makes a link that it then shows as the file itself.
        GTEST_SKIP() << "the system shows no reparse point at the link (attributes " << attrs
                     << ")";
    }
    EXPECT_EQ(file.Open(link), kSymbolicLink);
    const std::string folder = dir.Sub("folder.csv");
    EXPECT_NE(file.Open(folder), 0);
    EXPECT_FALSE(file.IsOpen());
}

TEST(Win32Names, Utf8PathsReachTheSystemAsUtf16) {
    testing::TempDir dir;
    const std::string folder = dir.File("Z\xC3\xA4hler \xE6\x97\xA5\xE6\x9C\xAC");  // Zähler 日本
    ASSERT_EQ(MakeFolder(folder), 0);
    EXPECT_EQ(MakeFolder(folder), 0) << "an existing folder is no error";
    const std::string path = folder + "\\20240101_\xC3\x9C.csv";  // Ü
    DayFile file;
    ASSERT_EQ(file.Open(path), 0);
    ASSERT_EQ(file.Close(), 0);
    const DWORD attrs = ::GetFileAttributesW(
        (std::wstring(W(dir.Path())) + L"\\Z\u00E4hler \u65E5\u672C\\20240101_\u00DC.csv").c_str());
    EXPECT_NE(attrs, INVALID_FILE_ATTRIBUTES) << "the name as the user wrote it";
}

TEST(Win32Settings, TheWriterReplacesAnExistingFile) {
    testing::TempDir dir;
    const std::string ini = dir.File("Setup.ini");
    std::ofstream(ini, std::ios::binary) << "[setup]\r\nPort=1\r\n";
    ASSERT_TRUE(WriteProfileString("setup", "Port", "2", ini));
    ASSERT_TRUE(WriteProfileString("setup", "path", "C:\\data\\", ini));
    EXPECT_EQ(ReadAllOf(ini), "[setup]\r\nPort=2\r\npath=C:\\data\\\r\n");
    EXPECT_EQ(dir.Listing(), "Setup.ini ") << "no temporary file stays";
}

TEST(Win32Autostart, TheRunKeyValueIsSetAndRemoved) {
    const std::string program = "C:\\Program Files\\Stowline\\stowline.exe";
    ASSERT_TRUE(OpenAutostartFolder());
    ASSERT_TRUE(WriteAutostartEntry(program));
    EXPECT_EQ(AutostartEntryValue(), "\"" + program + "\"");
    ASSERT_TRUE(RemoveAutostartEntry());
    EXPECT_EQ(AutostartEntryValue(), "");
    EXPECT_TRUE(RemoveAutostartEntry()) << "a missing value is no error";
}

TEST(Win32Stop, CtrlBreakMakesTheStopReadable) {
    const int fd = StopSignalFd();
    ASSERT_GE(fd, 0);
    std::vector<PollEntry> entries{{fd, IEventLoop::kReadable, 0}};
    EXPECT_EQ(WaitForReady(entries, 0), 0) << "nothing before the request";
    if (::GetConsoleWindow() == nullptr && !::AllocConsole()) {
        GTEST_SKIP() << "no console to send Ctrl+Break in";
    }
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) << ::GetLastError();
    EXPECT_EQ(WaitForReady(entries, 5000), 1);
    EXPECT_TRUE(entries[0].ready & IEventLoop::kReadable);
}

// A socket listening on a port the system picks (-1 on failure), and the port.
int ListeningOnSomePort(std::uint16_t& port) {
    int err = 0;
    const int listener = sockets::OpenBound(CAsyncSocket::kAnyAddress, 0, err);
    std::string address;
    if (listener < 0 || !sockets::Listen(listener, 1, err) ||
        !sockets::LocalName(listener, address, port)) {
        ADD_FAILURE() << "no listening socket: " << err;
        return -1;
    }
    return listener;
}

// What the service asks before it serves: which program holds its port.
TEST(Win32Service, TheProgramListeningOnAPortIsNamed) {
    std::uint16_t port = 0;
    const int listener = ListeningOnSomePort(port);
    ASSERT_GE(listener, 0);
    const PortHolder holder = ListeningProgram(port);
    sockets::CloseStream(listener);
    if (testing::RunningUnderWine() && holder.processId == 0) {
        GTEST_SKIP() << "found: wine names no owner of a listening socket (process 0); the "
                        "service falls back to any Stowline program running";
    }
    EXPECT_EQ(holder.processId, ::GetCurrentProcessId());
    EXPECT_EQ(holder.program, "tests_windows.exe");
    EXPECT_EQ(ListeningProgram(port).processId, 0u) << "closed: nobody holds it";
}

// The newest entries of the Application log from the source, their first string.
std::vector<std::string> NewestEntriesOf(const wchar_t* source, DWORD& error) {
    std::vector<std::string> found;
    error = 0;
    HANDLE log = ::OpenEventLogW(nullptr, L"Application");
    if (log == nullptr) {
        error = ::GetLastError();
        return found;
    }
    std::vector<unsigned char> buffer(1 << 16);
    DWORD read = 0, needed = 0;
    for (int pass = 0; pass < 20; ++pass) {
        if (!::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                             buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) {
            error = ::GetLastError();
            break;
        }
        for (DWORD at = 0; at < read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            const auto* name = reinterpret_cast<const wchar_t*>(record + 1);
            if (std::wstring(name) == source && record->NumStrings > 0) {
                const auto* text = reinterpret_cast<const wchar_t*>(
                    reinterpret_cast<const unsigned char*>(record) + record->StringOffset);
                found.push_back(Utf16ToUtf8(std::u16string(text, text + std::wcslen(text))));
            }
            at += record->Length;
        }
    }
    ::CloseEventLog(log);
    return found;
}

// The service's lines as Event Log entries of its source, read back. wine
// keeps no Event Log: there its record is its trace (the ctest
// windows.eventlog runs this with WINEDEBUG=trace+eventlog and looks for it).
TEST(Win32EventLog, AServiceLineIsReadBack) {
    const std::string line = "event log check " + std::to_string(::GetCurrentProcessId());
    {
        testing::StderrCapture err;
        SendLinesToEventLog();
        ReportOnStderr(line);
        SendLinesToEventLog(false);
        EXPECT_EQ(err.Lines(), std::vector<std::string>{"stowline: " + line}) << "and on stderr";
    }
    DWORD error = 0;
    const std::vector<std::string> entries = NewestEntriesOf(L"Stowline", error);
    if (testing::RunningUnderWine() && entries.empty()) {
        GTEST_SKIP() << "found: wine's Event Log keeps no entries (ReadEventLogW: error " << error
                     << ")";
    }
    EXPECT_NE(std::find(entries.begin(), entries.end(), line), entries.end())
        << "not among the " << entries.size() << " newest entries of Stowline (error " << error
        << ")";
}

// What was seen only under wine, asked of the system the tests run on: each
// says what it found; on Windows it checks what Windows documents (and the
// server assumes), under wine what wine 8 does, so that a change shows.
TEST(Win32Findings, ASecondExclusiveBindIsRefusedWithTheSystemsCode) {
    std::uint16_t port = 0;
    const int holder = ListeningOnSomePort(port);
    ASSERT_GE(holder, 0);
    int err = 0;
    const int second = sockets::OpenBound(CAsyncSocket::kAnyAddress, port, err);
    sockets::CloseStream(holder);
    ASSERT_LT(second, 0) << "a second program took the held port";
    std::cout << "found: a second exclusive bind is refused with " << err << " (" << ErrorText(err)
              << ")\n";
    EXPECT_EQ(err, testing::RunningUnderWine() ? WSAEACCES : WSAEADDRINUSE);
}

TEST(Win32Findings, APeersCloseBehindUnreadBytesIsTold) {
    std::uint16_t port = 0;
    const int listener = ListeningOnSomePort(port);
    ASSERT_GE(listener, 0);
    auto peer = std::make_unique<testing::LoopbackClient>(port);
    ASSERT_TRUE(peer->Connected());
    int err = 0;
    int conn = -1;
    for (int i = 0; i < 500 && conn < 0; ++i) {
        conn = sockets::AcceptStream(listener, err);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(conn, 0) << err;
    ASSERT_TRUE(peer->Send("unread"));
    peer.reset();
    for (int i = 0; i < 500 && sockets::BytesToRead(conn) < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {  // the close comes a moment after the bytes
        sockets::ClosedNow(&conn, 1, &closed);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::size_t unread = sockets::BytesToRead(conn);
    sockets::CloseStream(conn);
    sockets::CloseStream(listener);
    std::cout << "found: a close behind " << unread << " unread bytes is "
              << (closed ? "told" : "not told") << " before they are read\n";
    EXPECT_EQ(unread, 6u);
    EXPECT_EQ(closed, !testing::RunningUnderWine());
}

// The console program in a console of its own, closed by its window's close
// button (WM_CLOSE): Windows gives the handler its grace, the program ends
// cleanly within it.
TEST(Win32Findings, ClosingItsConsoleStopsTheConsoleProgramCleanly) {
    testing::TempDir dir;
    const std::string exe = dir.File("stowline-cli.exe");
    ASSERT_TRUE(::CopyFileW(W(std::string(STOWLINE_PROGRAM_DIR) + "/stowline-cli.exe").c_str(),
                            W(exe).c_str(), FALSE));
    std::ofstream(dir.File("Setup.ini"), std::ios::binary) << "[setup]\r\nPort=0\r\n";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + W(exe) + L"\"";
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                 CREATE_NEW_CONSOLE, nullptr, W(dir.Path()).c_str(), &si, &pi))
        << ::GetLastError();
    ::FreeConsole();  // one console at a time: this process's own goes
    HWND console = nullptr;
    bool attached = false;
    // Its console, once it has one (the program's start is not waited for
    // otherwise: a close during the start is a stop like any other).
    for (int i = 0; i < 100 && !attached; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        attached = ::AttachConsole(pi.dwProcessId) != FALSE;
        if (attached) {
            console = ::GetConsoleWindow();
            ::FreeConsole();
        }
    }
    if (console == nullptr) {
        ::TerminateProcess(pi.hProcess, 1);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        GTEST_SKIP() << "found: the new console "
                     << (attached ? "has no window to close" : "could not be attached to");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // serving by now
    const auto closedAt = std::chrono::steady_clock::now();
    ::PostMessageW(console, WM_CLOSE, 0, 0);
    const DWORD waited = ::WaitForSingleObject(pi.hProcess, 2 * kSessionEndGraceMs);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - closedAt)
                        .count();
    DWORD status = 0;
    ::GetExitCodeProcess(pi.hProcess, &status);
    if (waited != WAIT_OBJECT_0) {
        ::TerminateProcess(pi.hProcess, 1);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    std::cout << "found: the console's close ended the program after " << ms << " ms with status "
              << status << "\n";
    ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "still running";
    EXPECT_EQ(status, 0u) << "not the program's own clean end";
    EXPECT_LT(ms, kSessionEndGraceMs);
}

TEST(Win32LocalTime, TheSeamFollowsAPosixRule) {
    SetTimeZoneForTesting("CET-1CEST,M3.5.0,M10.5.0/3");
    LocalTime t;
    ASSERT_TRUE(ToLocalTime(1719784799, t));  // 2024-06-30 21:59:59 UTC
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.offsetSeconds, 7200);
    EXPECT_EQ(NextLocalMidnight(1719784799), 1719784800);
    std::int64_t back = 0;
    ASSERT_TRUE(FromLocalTime(t, back));
    EXPECT_EQ(back, 1719784799);
    SetTimeZoneForTesting("");
    ASSERT_TRUE(ToLocalTime(1719784799, t)) << "the machine's zone";
}

}  // namespace
}  // namespace stowline::platform
