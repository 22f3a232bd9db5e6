#pragma once
// Our stand-in for WritePrivateProfileStringW: writes one key=value line into
// a section of a settings file, keeping every other line of the file.
#include <string>
#include <string_view>

namespace stowline::platform {

// Writes key=value (no spaces, texts in UTF-8) into [section] of the file at
// filePath, creating the file when it does not exist. Section and key names
// are matched without regard to ASCII case and to white space around them.
// The value replaces that of the key's last line in the section (the one a
// reader that lets the last line win would use), which keeps its own spelling
// of the key and the blanks around "=", or a new line is added after
// the section's last entry, or "[section]" and the line are added at the end
// of the file. Sections whose header spells the name exactly are preferred to
// ones that match only without regard to case.
//
// The file keeps its encoding (UTF-16LE or BE with byte-order mark stays so; 8-bit
// files get UTF-8 lines) and its line-end style (CR LF or LF; a new file gets
// CR LF). The new file is written beside the old one, flushed to disk and
// renamed over it with the old file's permission bits, so a crash or a full
// disk never leaves a cut file.
//
// Returns false, leaving the old file as it was, when the file is read-only or
// not a regular file, cannot be read, the folder does not allow a new file,
// writing fails, or a text holds a line feed, carriage return or zero byte
// (it could not be read back as one line).
// Whether the texts fit on one line as key=value (no line break, no zero
// byte, no "=" in the key).
bool ProfileWriteAllowed(const std::string& section, const std::string& key,
                         const std::string& value);

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& filePath);

// The text transformation of WriteProfileString: the new content of a file
// whose bytes were `content` (empty for a file that does not exist yet).
std::string ApplyProfileWrite(std::string_view content, std::string_view section,
                              std::string_view key, std::string_view value);

}  // namespace stowline::platform
