#pragma once
// Frame texts and gateway IDs hold one character per byte: as Qt strings they
// are Latin-1.
#include <QString>
#include <string_view>

namespace stowline {

inline QString Latin1Text(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace stowline
