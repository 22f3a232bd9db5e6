#include "headless/command_line.h"

#include <cstdio>
#include <string_view>

#include "platform/stderr_line.h"
#include "platform/stop_signal.h"
#include "platform/user_folders.h"

namespace stowline {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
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
        cl.action = CommandLine::Action::kUsageError;
        cl.error = arg.size() > 1 && arg[0] == '-' ? "unknown option " + std::string(arg)
                                                   : "unexpected argument " + std::string(arg);
        return cl;
    }
    return cl;
}

int AnswerCommandLine(const CommandLine& cl) {
    switch (cl.action) {
        case CommandLine::Action::kHelp:
            std::fputs(Usage(), stdout);
            return 0;
        case CommandLine::Action::kVersion:
            std::printf("%s\n", VersionText().c_str());
            return 0;
        case CommandLine::Action::kUsageError:
            platform::ReportOnStderr(cl.error);
            std::fputs(Usage(), stderr);
            return 2;
        case CommandLine::Action::kRun:
            break;
    }
    return -1;
}

const char* Usage() {
    static const std::string text =
        std::string(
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
    return text.c_str();
}

std::string VersionText() {
    return std::string("Stowline ") + kProgramVersion;
}

}  // namespace stowline
