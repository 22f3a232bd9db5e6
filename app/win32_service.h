#pragma once
// stowline-cli.exe --service: the collector as the Windows service.
namespace stowline {

// Runs under the service manager until its stop; the exit status. Says on
// stderr, and returns 2, when the service manager did not start the program.
int RunStowlineService();

}  // namespace stowline
