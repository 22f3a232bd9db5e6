// Stowline without Qt: the program without a window on the plain poll loop,
// stopped by the platform's stop request (a signal; on Windows Ctrl+C,
// Ctrl+Break, the console closed, the session's end or an installer's
// request). On Windows this is stowline-cli.exe, the console program, which
// also runs as the service (--service).

#include "headless/command_line.h"
#include "headless/headless_host.h"
#include "platform/process.h"
#include "platform/stderr_line.h"
#if defined(_WIN32)
#include "app/win32_service.h"
#endif

namespace {

#if defined(_WIN32)
constexpr stowline::Program kThisProgram = stowline::Program::kConsole;
#else
constexpr stowline::Program kThisProgram = stowline::Program::kWindow;
#endif

}  // namespace

int main(int argc, char** argv) {
    namespace platform = stowline::platform;
    // First of all: a stderr whose reader has gone must not end the server.
    platform::IgnoreBrokenPipes();
    platform::RaiseOpenFileLimit();
    const stowline::CommandLine cl = stowline::ParseCommandLine(argc, argv, kThisProgram);
    if (const int status = stowline::AnswerCommandLine(cl, kThisProgram); status >= 0) {
        return status;
    }
#if defined(_WIN32)
    if (cl.service) {
        return stowline::RunStowlineService();
    }
#else
    if (!cl.headless) {
        platform::ReportOnStderr(
            "this build has no window: running without one, as with --headless");
    }
#endif
    return stowline::RunHeadless();
}
