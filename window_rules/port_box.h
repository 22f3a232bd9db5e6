#pragma once
// The Port box: what may stand in it, and what a change of it does.
#include <string>
#include <string_view>

namespace stowline {

class CLangIni;

inline constexpr int kMaxPort = 65535;
inline constexpr std::size_t kMaxPortDigits = 5;

// A TCP port as typed: digits only, at most 65535. Empty stays allowed: the
// system then picks the port.
bool IsPortText(std::string_view text);

// What the box does with a text an edit would give it: takes it as the port;
// keeps it on show but does not take it (digits of a number past 65535, so
// that what was typed is not silently changed, and the box says why); or
// refuses the edit (anything but digits, or more of them than any number
// needs), the box keeping its text.
enum class PortEdit { kTaken, kOutOfRange, kRefused };
inline constexpr std::size_t kMaxTypedPortDigits = 10;
PortEdit ClassifyPortEdit(std::string_view text);

// The line under the Port box: why a text is not taken, or that a port
// taken while gateways are connected waits for them; "" for none.
inline constexpr const char* kPortOutOfRangeNote = "Out of range: a port is 0 to 65535";
inline constexpr const char* kPortWaitsNote = "applies when the last gateway has gone";
std::string PortBoxNote(std::string_view boxText, int takenPort, int listeningPort, int connected);

}  // namespace stowline
