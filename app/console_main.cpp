// Stowline without Qt: the program without a window on the plain poll loop,
// stopped by the platform's stop request (a signal, or Ctrl+C, Ctrl+Break
// and the console closed on Windows).

#include "headless/command_line.h"
#include "headless/headless_host.h"
#include "platform/poll_event_loop.h"
#include "platform/process.h"
#include "platform/stderr_line.h"
#include "platform/stop_signal.h"
#if defined(STOWLINE_WIN32_WINDOW)
#include "ui/win32/win32_app.h"
#endif

int main(int argc, char** argv) {
    namespace platform = stowline::platform;
    // First of all: a stderr whose reader has gone must not end the server.
    platform::IgnoreBrokenPipes();
    platform::RaiseOpenFileLimit();
    const stowline::CommandLine cl = stowline::ParseCommandLine(argc, argv);
    if (const int status = stowline::AnswerCommandLine(cl); status >= 0) {
        return status;
    }
    if (!cl.headless) {
#if defined(STOWLINE_WIN32_WINDOW)
        return stowline::RunWin32Window();
#else
        platform::ReportOnStderr(
            "this build has no window: running without one, as with --headless");
#endif
    }
    // Handlers first: a stop during start-up is served once the loop runs.
    const int stopFd = platform::StopSignalFd();
    platform::PollEventLoop loop;
    if (stopFd >= 0) {
        loop.WatchFd(stopFd, platform::IEventLoop::kReadable, [&loop](unsigned) { loop.Quit(); });
    }
    stowline::CHeadlessHost host(loop);
    host.Start();
    loop.Run();
    return 0;
}
