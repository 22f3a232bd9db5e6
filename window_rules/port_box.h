#pragma once
// The Port box: what may stand in it, and what a change of it does.
#include <string>
#include <string_view>

namespace stowline {

class CLangIni;

inline constexpr int kMaxPort = 65535;
inline constexpr std::size_t kMaxPortDigits = 5;

// A TCP port as typed: digits only, at most 65535. Empty stays allowed: the
// system then picks the port. An edit that would make the text fail this is
// refused and the box keeps its text.
bool IsPortText(std::string_view text);

}  // namespace stowline
