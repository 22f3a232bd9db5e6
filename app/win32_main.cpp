// stowline.exe: the Stowline window on Windows, a GUI-subsystem program, so
// that Windows opens no console for it from the Start menu, Explorer or the
// Run key. --headless still runs it without a window (stowline-cli.exe is
// the program for a console).
#include "headless/command_line.h"
#include "headless/headless_host.h"
#include "platform/process.h"
#include "ui/win32/win32_app.h"

int main(int argc, char** argv) {
    namespace platform = stowline::platform;
    platform::IgnoreBrokenPipes();
    platform::RaiseOpenFileLimit();
    const stowline::CommandLine cl =
        stowline::ParseCommandLine(argc, argv, stowline::Program::kWindow);
    if (cl.action != stowline::CommandLine::Action::kRun) {
        return stowline::AnswerInWindowProgram(cl);
    }
    if (cl.headless) {
        stowline::UseParentConsole();
        return stowline::RunHeadless();
    }
    return stowline::RunWin32Window();
}
