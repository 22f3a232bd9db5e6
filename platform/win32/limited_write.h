#pragma once
// WriteFile under the tests' file size limit (platform/write_limit.h).
#include "platform/win32/wide.h"

namespace stowline::platform {

// As WriteFile (at `at` when given); with a limit set, cut to what keeps the
// file within it, and failing with ERROR_DISK_FULL once nothing fits.
bool LimitedWriteFile(HANDLE h, const char* data, DWORD size, DWORD& written,
                      OVERLAPPED* at = nullptr);

}  // namespace stowline::platform
