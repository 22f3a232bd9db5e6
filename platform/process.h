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

}  // namespace stowline::platform
