#pragma once
// Tests on Windows: a limit on how far a file may grow through the program's
// own writes (day files, the settings writer), as RLIMIT_FSIZE puts one on a
// process on Linux, whose tests set that instead. A write that would pass the
// limit writes what fits; the next one fails with ERROR_DISK_FULL, as a full
// disk makes it. Windows has no such limit of its own.
namespace stowline::platform {

// A negative value lifts the limit (the default).
void SetFileSizeLimitForTesting(long long bytes);

}  // namespace stowline::platform
