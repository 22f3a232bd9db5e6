#include "ui/win32/win32_app.h"

#include <windows.h>
// after <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "headless/command_line.h"
#include "platform/stderr_line.h"
#include "platform/stop_signal.h"
#include "platform/text_codec.h"
#include "ui/win32/win32_window.h"

namespace stowline {

namespace {

bool HasHandle(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// The C runtime's streams onto the console just attached.
void ReopenOnConsole() {
    FILE* ignored = nullptr;
    ignored = std::freopen("CONOUT$", "w", stdout);
    ignored = std::freopen("CONOUT$", "w", stderr);
    (void)ignored;
    HANDLE out =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        ::SetStdHandle(STD_OUTPUT_HANDLE, out);
        ::SetStdHandle(STD_ERROR_HANDLE, out);
    }
}

std::wstring WideText(const std::string& utf8) {
    const std::u16string units = platform::Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

}  // namespace

int AnswerInWindowProgram(const CommandLine& cl) {
    bool isError = false;
    const std::string text = AnswerText(cl, Program::kWindow, isError);
    const DWORD which = isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (HasHandle(which)) {
        return AnswerCommandLine(cl, Program::kWindow);
    }
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        ReopenOnConsole();
        return AnswerCommandLine(cl, Program::kWindow);
    }
    const std::string shown = isError ? cl.error + "\n\n" + text : text;
    ::MessageBoxW(nullptr, WideText(shown).c_str(), L"Stowline",
                  MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
    return isError ? 2 : 0;
}

void UseParentConsole() {
    if (!HasHandle(STD_ERROR_HANDLE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        ReopenOnConsole();
    }
}

int RunWin32Window() {
    // Handlers first, and findable at once: a stop during start-up is served
    // once the loop runs.
    const int stopFd = platform::StopSignalFd();
    platform::AnnounceRunningCopy("window");
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    int status = 0;
    {
        CWin32TabDialog window;
        if (!window.Create()) {
            platform::ReportOnStderr("cannot create the window");
            platform::RunningCopyFinished();
            return 1;
        }
        if (stopFd >= 0) {
            window.EndOnStopRequest(stopFd);
        }
        status = window.Run();
    }
    // The collector and its files are closed: a session's end may go on.
    platform::RunningCopyFinished();
    return status;
}

}  // namespace stowline
