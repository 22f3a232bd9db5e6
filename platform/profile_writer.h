#pragma once
// Our stand-in for WritePrivateProfileStringW: writes one key=value line into
// a section of a settings file, keeping every other line of the file.
#include <string>
#include <string_view>

namespace stowline::platform {

// One line of a settings file as the reader and the writer both see it:
// blank, a comment (";" first), a section header ("[" first and "]" last,
// blanks after it ignored; the name without all its leading "[" and trailing
// "]"), or an entry (key before the first "=", value after it, both without
// the blanks around them; no "=": an empty key and the line as value).
struct IniLine {
    enum class Kind { kBlank, kComment, kHeader, kEntry };
    Kind kind = Kind::kBlank;
    std::string_view name;  // of a header
    std::string_view key;
    std::string_view value;
};
IniLine ClassifyIniLine(std::string_view text);

// Section and key names as Windows compares them in profile files: white space
// around them ignored, ASCII letters without regard to case.
bool SameIniName(std::string_view a, std::string_view b);
// The form under which SameIniName finds a name: trimmed, ASCII lower case.
std::string FoldedIniName(std::string_view name);

// Writes key=value (no spaces, texts in UTF-8) into [section] of the file at
// filePath, creating the file when it does not exist. Section and key names
// are matched by SameIniName, as the reader matches them: every header of the
// section continues it, and of the key the first spelling in the section
// counts, lines with other spellings being left alone. The value replaces
// that of the last line of that spelling (the one the reader uses, as the
// last line wins), which keeps its own spelling of the key and the blanks
// around "=", or a new line is added after the section's first run of
// entries, or "[section]" and the line are added at the end of the file.
//
// The file keeps its encoding (UTF-16LE or BE, with or without byte-order
// mark, stays so; 8-bit files get UTF-8 lines) and its line-end style (CR LF,
// LF or CR alone; a new file gets CR LF); a last line's CR is kept. The new file is written beside
// the old one, flushed to disk and renamed over it with the old file's permission bits, so a crash
// or a full disk never leaves a cut file.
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

// Replaces the whole file at path with bytes as WriteProfileString replaces a
// settings file (beside it, flushed, renamed over it); false when it cannot.
bool ReplaceFileWhole(const std::string& path, std::string_view bytes);

// The text transformation of WriteProfileString: the new content of a file
// whose bytes were `content` (empty for a file that does not exist yet).
std::string ApplyProfileWrite(std::string_view content, std::string_view section,
                              std::string_view key, std::string_view value);

}  // namespace stowline::platform
