#include "platform/process.h"

namespace stowline::platform {

// Windows has no SIGPIPE: a write to a closed pipe or socket fails with an error.
void IgnoreBrokenPipes() {}

// Sockets and files are handles, not bounded by a per-process table of the
// C runtime: nothing to raise.
void RaiseOpenFileLimit() {}

}  // namespace stowline::platform
