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

}  // namespace stowline::platform
