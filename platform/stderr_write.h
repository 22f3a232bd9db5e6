#pragma once
// The one system call of the stderr lines: the whole line in one write where
// the system allows; a failure is dropped.
#include <string>

namespace stowline::platform {

void WriteToStderr(const std::string& line);

}  // namespace stowline::platform
