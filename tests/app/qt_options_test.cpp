// Qt's standard options reach Qt and only Qt; everything else reaches the
// program's own parser, which tells what it does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/qt_options.h"

namespace stowline {
namespace {

TEST(QtOptions, QtsOwnOptionsGoToQtTheRestToTheProgram) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> qt, ours;
    };
    const Case cases[] = {
        {{"-style", "Fusion"}, {"-style", "Fusion"}, {}},
        {{"--style=Fusion", "--headless"}, {"--style=Fusion"}, {"--headless"}},
        {{"-platform", "offscreen", "-reverse", "--version"},
         {"-platform", "offscreen", "-reverse"},
         {"--version"}},
        {{"-stylesheet", "dark.qss", "--bogus"}, {"-stylesheet", "dark.qss"}, {"--bogus"}},
        // A value-taking option at the end has no value: the program tells.
        {{"-style"}, {}, {"-style"}},
        {{"-reverse=1", "Fusion"}, {}, {"-reverse=1", "Fusion"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"stowline"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const SplitArguments s = SplitQtOptions(static_cast<int>(argv.size()), argv.data());
        std::vector<std::string> qt{"stowline"}, ours{"stowline"};
        qt.insert(qt.end(), c.qt.begin(), c.qt.end());
        ours.insert(ours.end(), c.ours.begin(), c.ours.end());
        EXPECT_EQ(s.qt, qt) << c.args.front();
        EXPECT_EQ(s.ours, ours) << c.args.front();
    }
}

}  // namespace
}  // namespace stowline
