#pragma once
// The program's one way of telling something on stderr: one line per call,
// "stowline: <message>". Messages carry bytes from the network (gateway IDs)
// and from the disk (paths), so every byte outside printable ASCII, and the
// backslash itself, is written as \xNN: nothing can move the cursor, ring the
// bell, clear the screen or start a forged line in a terminal or a log.
#include <string>
#include <string_view>

namespace stowline::platform {

// The bytes as they are shown: 0x20..0x7E kept except "\", each other byte as
// "\x" and two lower-case hex digits.
std::string EscapeNonPrintable(std::string_view bytes);

// Writes "stowline: " + the escaped message + "\n" in one write. A failed
// write (stderr closed, a pipe nobody reads, a full disk) is dropped: telling
// is never worth stopping for.
void ReportOnStderr(std::string_view message);

}  // namespace stowline::platform
