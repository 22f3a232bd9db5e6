#pragma once
// The program's command line: --help, --version, --headless.
#include <string>

namespace stowline {

struct CommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    bool headless = false;
    std::string error;  // what was wrong, for kUsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
// The usage text, ending in a line feed.
const char* Usage();
// "Stowline A21.1231"
std::string VersionText();

}  // namespace stowline
