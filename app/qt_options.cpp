#include "app/qt_options.h"

#include <algorithm>
#include <string_view>

namespace stowline {

namespace {

// QApplication's and QGuiApplication's options (and the X11 ones) with a value...
constexpr std::string_view kWithValue[] = {
    "style",         "stylesheet", "platform",        "platformpluginpath",
    "platformtheme", "plugin",     "qwindowgeometry", "qwindowicon",
    "qwindowtitle",  "session",    "display",         "geometry",
    "name",          "title",      "visual",          "qmljsdebugger",
};
// ... and without one.
constexpr std::string_view kFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

template <std::size_t N>
bool Among(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

SplitArguments SplitQtOptions(int argc, const char* const* argv) {
    SplitArguments out;
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "stowline";
    out.qt.push_back(program);
    out.ours.push_back(program);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        if (name.substr(0, 2) == "--") {
            name.remove_prefix(2);
        } else if (name.substr(0, 1) == "-") {
            name.remove_prefix(1);
        } else {
            out.ours.emplace_back(arg);
            continue;
        }
        const std::size_t equals = name.find('=');
        const std::string_view bare = name.substr(0, equals);
        if (Among(kFlags, bare) && equals == std::string_view::npos) {
            out.qt.emplace_back(arg);
        } else if (Among(kWithValue, bare) && equals != std::string_view::npos) {
            out.qt.emplace_back(arg);
        } else if (Among(kWithValue, bare) && i + 1 < argc) {
            out.qt.emplace_back(arg);
            out.qt.emplace_back(argv[++i]);
        } else {
            out.ours.emplace_back(arg);  // the program's own, or an error it tells
        }
    }
    return out;
}

}  // namespace stowline
