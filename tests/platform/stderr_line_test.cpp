#include "platform/stderr_line.h"

#include <gtest/gtest.h>

namespace stowline::platform {
namespace {

TEST(StderrLine, EveryByteOutsidePrintableAsciiAndTheBackslashIsEscaped) {
    const struct {
        std::string in;
        std::string shown;
    } cases[] = {
        {"file error: /d/x.csv: No space", "file error: /d/x.csv: No space"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"a\r\nb\tc\a", "a\\x0d\\x0ab\\x09c\\x07"},
        {std::string("nul\0z", 5), "nul\\x00z"},
        {"\x7f\x80\xc3\xa9\xff", "\\x7f\\x80\\xc3\\xa9\\xff"},
        // A literal "\x41" must not read as an escaped byte.
        {"\\x41", "\\x5cx41"},
        {" ~", " ~"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, EscapeNonPrintable(c.in)) << c.in;
    }
}

}  // namespace
}  // namespace stowline::platform
