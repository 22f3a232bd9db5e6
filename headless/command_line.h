#pragma once
// The program's command line: --help, --version, --headless, and on Windows
// /? (help) and the console program's --service.
#include <string>

#include "stowline_version.h"

namespace stowline {

// Which program reads it. kWindow: the program with a window (Linux's
// stowline, Windows' stowline.exe), --headless running it without one.
// kConsole: Windows' console program (stowline-cli.exe), always without a
// window, and the one the service manager starts with --service.
enum class Program { kWindow, kConsole };

struct CommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    bool headless = false;
    bool service = false;  // --service: kConsole on Windows only
    std::string error;     // what was wrong, for kUsageError
};

CommandLine ParseCommandLine(int argc, const char* const* argv, Program program = Program::kWindow);
// What the command line asks for besides running: the text of --help or
// --version on stdout, a usage error on stderr. The exit status, or -1 when
// the program is to run.
int AnswerCommandLine(const CommandLine& cl, Program program = Program::kWindow);
// The text AnswerCommandLine writes (without the "stowline: " line of a usage
// error), and whether it goes to stderr; for a program without a console to
// show it in a box instead.
std::string AnswerText(const CommandLine& cl, Program program, bool& isError);

// The usage text, ending in a line feed.
const char* Usage(Program program = Program::kWindow);
// "Stowline " and kProgramVersion
std::string VersionText();

}  // namespace stowline
