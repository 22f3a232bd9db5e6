#pragma once
// Frame texts and gateway IDs hold one character per byte: as Qt strings they
// are Latin-1.
#include <QString>
#include <string_view>

#include "window_rules/window_text.h"

namespace stowline {

inline QString Latin1Text(std::string_view bytes) {
    return QString::fromStdU16String(Latin1ToUtf16(bytes));
}

}  // namespace stowline
