#include "headless/command_line.h"

#include <cstdio>
#include <string_view>

#include "platform/stderr_line.h"
#include "platform/stop_signal.h"
#include "platform/user_folders.h"

namespace stowline {

namespace {

bool IsHelp(std::string_view arg) {
#ifdef _WIN32
    // Windows programs answer /? as well.
    if (arg == "/?" || arg == "-?") {
        return true;
    }
#endif
    return arg == "--help" || arg == "-h";
}

bool ServiceAllowed(Program program) {
#ifdef _WIN32
    return program == Program::kConsole;
#else
    (void)program;
    return false;
#endif
}

std::string WindowUsage() {
#ifdef _WIN32
    return std::string(
               "usage: stowline.exe [--headless]\n"
               "The Stowline window: collects sensor readings from field gateways over TCP into\n"
               "CSV day files. stowline-cli.exe beside it is the program for a console and for\n"
               "the Windows service (stowline-cli.exe --help).\n"
               "Settings are read from Setup.ini beside the program, or from\n") +
           platform::kUserSettingsText +
           " when the program's folder cannot be written.\n"
           "      --headless  run without a window (stowline-cli.exe does that in a console)\n"
           "  -h, --help, /?  show this text and exit\n"
           "  -V, --version   show the version and exit\n";
#else
    return std::string(
               "usage: stowline [--headless]\n"
               "Collects sensor readings from field gateways over TCP into CSV day files.\n"
               "Settings are read from Setup.ini beside the program, or from\n") +
           platform::kUserSettingsText +
           " when the program's folder cannot be written.\n"
           "      --headless  run without a window (no display needed); events go to stderr\n"
           "  -h, --help      show this text and exit\n"
           "  -V, --version   show the version and exit\n"
           "Ends cleanly with status 0 on " +
           platform::kStopRequestText + ".\n";
#endif
}

std::string ConsoleUsage() {
    return std::string(
               "usage: stowline-cli.exe [--headless | --service]\n"
               "Stowline without a window: collects sensor readings from field gateways over\n"
               "TCP into CSV day files; its events go to the console. stowline.exe is the\n"
               "program with the window.\n"
               "Settings are read from Setup.ini beside the program, or from\n") +
           platform::kUserSettingsText +
           " when the program's folder cannot be written.\n"
           "      --headless  run without a window (what this program always does)\n"
           "      --service   run as the Windows service the service manager starts:\n"
           "                  Setup.ini and readings in %ProgramData%\\Stowline\\, events\n"
           "                  in the Event Log (source Stowline)\n"
           "  -h, --help, /?  show this text and exit\n"
           "  -V, --version   show the version and exit\n"
           "Ends cleanly with status 0 on " +
           platform::kStopRequestText + ".\n";
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, Program program) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (IsHelp(arg)) {
            cl.action = CommandLine::Action::kHelp;
            return cl;
        }
        if (arg == "--version" || arg == "-V") {
            cl.action = CommandLine::Action::kVersion;
            return cl;
        }
        if (arg == "--headless") {
            cl.headless = true;
            continue;
        }
        if (arg == "--service" && ServiceAllowed(program)) {
            cl.service = true;
            continue;
        }
        cl.action = CommandLine::Action::kUsageError;
        cl.error = arg.size() > 1 && arg[0] == '-' ? "unknown option " + std::string(arg)
                                                   : "unexpected argument " + std::string(arg);
        return cl;
    }
    if (cl.service && cl.headless) {
        cl.action = CommandLine::Action::kUsageError;
        cl.error = "--service and --headless do not go together";
    }
    if (program == Program::kConsole) {
        cl.headless = true;
    }
    return cl;
}

std::string AnswerText(const CommandLine& cl, Program program, bool& isError) {
    isError = cl.action == CommandLine::Action::kUsageError;
    switch (cl.action) {
        case CommandLine::Action::kHelp:
        case CommandLine::Action::kUsageError:
            return Usage(program);
        case CommandLine::Action::kVersion:
            return VersionText() + "\n";
        case CommandLine::Action::kRun:
            break;
    }
    return {};
}

int AnswerCommandLine(const CommandLine& cl, Program program) {
    if (cl.action == CommandLine::Action::kRun) {
        return -1;
    }
    bool isError = false;
    const std::string text = AnswerText(cl, program, isError);
    if (isError) {
        platform::ReportOnStderr(cl.error);
    }
    std::fputs(text.c_str(), isError ? stderr : stdout);
    std::fflush(isError ? stderr : stdout);
    return isError ? 2 : 0;
}

const char* Usage(Program program) {
    static const std::string window = WindowUsage();
    static const std::string console = ConsoleUsage();
    return program == Program::kConsole ? console.c_str() : window.c_str();
}

std::string VersionText() {
    return std::string("Stowline ") + kProgramVersion;
}

}  // namespace stowline
