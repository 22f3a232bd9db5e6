#pragma once
// SIGTERM, SIGINT and SIGHUP as something the event loop can wait for: the handler
// only writes one byte into a pipe, and the loop, which watches the pipe's
// read end, ends the program between two notifications, so the frame at hand
// is always finished first.
namespace stowline::platform {

// Installs the handlers (once) and returns the read end of the pipe, which
// becomes readable when a stop signal has come; -1 when no pipe could be made.
int StopSignalFd();

// What stops the program, as a user reads it ("SIGTERM, SIGINT or SIGHUP").
extern const char* const kStopRequestText;

// A stop request from within the program (the service manager's stop
// control): the pipe turns readable as for a signal. StopSignalFd first.
void RequestStop();

// Windows: makes the running program findable and stoppable from outside, a
// hidden top-level window of class kRunningCopyClass whose title is `kind`
// ("window", "headless"). WM_CLOSE to it (an installer's request) and the
// session's end (WM_QUERYENDSESSION / WM_ENDSESSION) become a stop request;
// at the session's end it holds the session until RunningCopyFinished (at
// most kSessionEndGraceMs). Nothing on Linux, where signals do all this.
void AnnounceRunningCopy(const char* kind);
// The program has stopped: its files are closed. Any thread may call it.
void RunningCopyFinished();
inline constexpr const char* kRunningCopyClass = "Stowline.Running";
// What Windows waits for a program at a console's close or the session's end.
inline constexpr int kSessionEndGraceMs = 5000;

}  // namespace stowline::platform
