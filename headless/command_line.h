#pragma once
// The program's command line: --help, --version, --headless.
#include <string>

#include "stowline_version.h"

namespace stowline {

struct CommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    bool headless = false;
    std::string error;  // what was wrong, for kUsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv);
// What the command line asks for besides running: the text of --help or
// --version on stdout, a usage error on stderr. The exit status, or -1 when
// the program is to run.
int AnswerCommandLine(const CommandLine& cl);

// The usage text, ending in a line feed.
const char* Usage();
// "Stowline " and kProgramVersion
std::string VersionText();

}  // namespace stowline
