#pragma once
// Process-wide settings made once, at the very start of main.
namespace stowline::platform {

// SIGPIPE ignored: a write to a pipe or socket whose reader has gone fails
// with EPIPE instead of ending the program (stderr piped into a log reader
// that was restarted, an ssh session that closed).
void IgnoreBrokenPipes();

// The soft limit of open files raised to the hard limit: 99 connections and
// the day files of a per-sensor frame do not fit into a soft limit of 256.
void RaiseOpenFileLimit();

// What the standard process series of a metrics exporter tell.
struct ProcessFigures {
    double residentBytes = 0;
    double cpuSeconds = 0;  // user and system
    double openFds = 0;
    double startTimeSeconds = 0;  // since 1970
};
// From /proc/self (on Windows the process's memory, times and handle
// count); false when it cannot be read.
bool ReadProcessFigures(ProcessFigures& figures);

// This process's id, and whether a process of that id runs now (on Linux one
// this user may signal; a process of another user counts too).
long CurrentProcessId();
bool ProcessRunning(long processId);

}  // namespace stowline::platform
