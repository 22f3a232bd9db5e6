#include "app/command_line.h"

#include <string_view>

#include "app/about_dlg.h"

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

const char* Usage() {
    return "usage: stowline [--headless]\n"
           "Collects sensor readings from field gateways over TCP into CSV day files.\n"
           "Settings are read from Setup.ini beside the program, or from\n"
           "~/.config/stowline/Setup.ini when the program's folder cannot be written.\n"
           "      --headless  run without a window (no display needed); events go to stderr\n"
           "  -h, --help      show this text and exit\n"
           "  -V, --version   show the version and exit\n"
           "Ends cleanly with status 0 on SIGTERM, SIGINT or SIGHUP.\n";
}

std::string VersionText() {
    return std::string("Stowline ") + CAboutDlg::kVersion;
}

}  // namespace stowline
