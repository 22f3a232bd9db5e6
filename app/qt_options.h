#pragma once
// Qt's standard command-line options (-style Fusion, -platform offscreen,
// -stylesheet, -reverse, ...) go to Qt; the rest to the program's own parser.
#include <string>
#include <vector>

namespace stowline {

struct SplitArguments {
    std::vector<std::string> qt;    // the program's name first, then Qt's options
    std::vector<std::string> ours;  // the program's name first, then the rest
};

// One or two leading dashes; an option that takes a value takes the next
// argument, or the part after '=' ("-style=Fusion").
SplitArguments SplitQtOptions(int argc, const char* const* argv);

}  // namespace stowline
