#include "platform/profile_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/text_codec.h"

namespace stowline::platform {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view TrimBlanks(std::string_view s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// One run of lines under a header (or above the first one), with the lines the
// write may touch. Line indexes are -1 when there is no such line.
struct Block {
    long header = -1;
    long lastEntry = -1;
    bool inSection = false;  // the header names the section written
};

}  // namespace

IniLine ClassifyIniLine(std::string_view text) {
    IniLine line;
    if (text.empty()) {
        return line;
    }
    if (text[0] == ';') {
        line.kind = IniLine::Kind::kComment;
        return line;
    }
    // "[setup] " is the header its writer meant.
    const std::string_view header = text.substr(0, text.find_last_not_of(" \t") + 1);
    if (header.size() >= 1 && header.front() == '[' && header.back() == ']') {
        std::string_view name = header;
        while (!name.empty() && name.front() == '[') {
            name.remove_prefix(1);
        }
        while (!name.empty() && name.back() == ']') {
            name.remove_suffix(1);
        }
        line.kind = IniLine::Kind::kHeader;
        line.name = name;
        return line;
    }
    line.kind = IniLine::Kind::kEntry;
    // Blanks around "=" are no part of the key or the value: Port = 5000 is
    // the Port 5000, as people write it by hand.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        line.value = TrimBlanks(text);
    } else {
        line.key = TrimBlanks(text.substr(0, eq));
        line.value = TrimBlanks(text.substr(eq + 1));
    }
    return line;
}

bool SameIniName(std::string_view a, std::string_view b) {
    a = Trim(a);
    b = Trim(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string FoldedIniName(std::string_view name) {
    std::string folded(Trim(name));
    for (char& c : folded) {
        c = FoldAscii(c);
    }
    return folded;
}

namespace {

// The file's lines as the reader sees them, with what a write needs to know.
struct FileLines {
    TextEncoding enc = TextEncoding::kEightBit;
    std::size_t start = 0;  // after the byte-order mark
    std::string eol;        // the file's own line end, encoded
    bool crOnly = false;
    std::vector<RawLine> lines;
    std::vector<Block> blocks;
    long keyLine = -1;  // the last line of the key's first spelling in the section
};

std::string LineEndOf(std::string_view content, TextEncoding enc, std::size_t start, bool crOnly) {
    const bool utf16 = enc != TextEncoding::kEightBit;
    std::string_view style = "\r\n";
    if (crOnly) {
        style = "\r";
    } else {
        std::size_t pos = start;
        RawLine line;
        while (NextLine(content, enc, pos, line)) {
            if (line.terminator > 0) {
                style = line.terminator == (utf16 ? 4u : 2u) ? "\r\n" : "\n";
                break;
            }
        }
    }
    return EncodeText(style, enc);
}

FileLines ScanLines(std::string_view content, std::string_view section, std::string_view key) {
    FileLines f;
    f.enc = EncodingOfFile(content);
    f.start = ByteOrderMarkSize(content, f.enc);
    const bool crOnly = CrOnlyLineEnds(content.substr(f.start), f.enc);
    f.crOnly = crOnly;
    f.eol = LineEndOf(content, f.enc, f.start, crOnly);
    f.blocks.resize(1);
    f.blocks[0].inSection = SameIniName({}, section);
    std::string spelling;  // of the key, as its first line in the section has it
    std::size_t pos = f.start;
    RawLine raw;
    while (NextLine(content, f.enc, pos, raw, crOnly)) {
        const long index = static_cast<long>(f.lines.size());
        f.lines.push_back(raw);
        const std::string text = DecodeLine(content.substr(raw.begin, raw.length), f.enc);
        const IniLine line = ClassifyIniLine(text);
        if (line.kind == IniLine::Kind::kHeader) {
            Block b;
            b.header = index;
            b.inSection = SameIniName(line.name, section);
            f.blocks.push_back(b);
            continue;
        }
        if (line.kind != IniLine::Kind::kEntry) {
            continue;
        }
        Block& b = f.blocks.back();
        b.lastEntry = index;
        if (!b.inSection || text.find('=') == std::string::npos || !SameIniName(line.key, key)) {
            continue;
        }
        if (spelling.empty()) {
            spelling = line.key;
        }
        if (line.key == spelling) {
            f.keyLine = index;
        }
    }
    return f;
}

// The key's line with the new value: its own spelling of the key and of the
// blanks around "=" kept (Port = 5000 stays so).
std::string ReplaceValue(std::string_view content, const FileLines& f, std::string_view value) {
    const RawLine& l = f.lines[static_cast<std::size_t>(f.keyLine)];
    const std::string old = DecodeLine(content.substr(l.begin, l.length), f.enc);
    const std::size_t valueAt = old.find_first_not_of(" \t", old.find('=') + 1);
    std::string out(content.substr(0, l.begin));
    out.append(
        EncodeText(old.substr(0, std::min(valueAt, old.size())) + std::string(value), f.enc));
    out.append(content.substr(l.begin + l.length));
    return out;
}

std::string AddLines(std::string_view content, const FileLines& f, std::string_view section,
                     std::string_view key, std::string_view value) {
    const std::string entry = EncodeText(std::string(key) + "=" + std::string(value), f.enc);
    const auto first =
        std::find_if(f.blocks.begin(), f.blocks.end(), [](const Block& b) { return b.inSection; });
    // Where the new lines go: after the line `after`, or at the start of the
    // text when there is none (an empty file, or the part above any header
    // while it has no lines).
    std::string added;
    long after = -1;
    if (first != f.blocks.end()) {
        after = first->lastEntry >= 0 ? first->lastEntry : first->header;
        added = entry + f.eol;
    } else {
        after = static_cast<long>(f.lines.size()) - 1;
        // Appended piece by piece: GCC 12 warns falsely of an overlap in "[" + text.
        std::string header(1, '[');
        header.append(section).push_back(']');
        added = EncodeText(header, f.enc) + f.eol + entry + f.eol;
    }
    std::size_t at = f.start;
    if (after >= 0) {
        const RawLine& l = f.lines[static_cast<std::size_t>(after)];
        at = l.begin + l.length + l.terminator;
        const std::string cr = EncodeText("\r", f.enc);
        if (l.terminator == 0) {
            added = f.eol + added;  // the old last line had no line end yet
        } else if (!f.crOnly && content.substr(at - l.terminator, l.terminator) == cr) {
            // Its CR ended it only as the end of the text: with a LF it still does.
            added = EncodeText("\n", f.enc) + added;
        }
    }
    std::string out;
    out.reserve(content.size() + added.size());
    out.append(content.substr(0, at));
    out.append(added);
    out.append(content.substr(at));
    return out;
}

}  // namespace

std::string ApplyProfileWrite(std::string_view content, std::string_view section,
                              std::string_view key, std::string_view value) {
    const FileLines f = ScanLines(content, section, key);
    return f.keyLine >= 0 ? ReplaceValue(content, f, value)
                          : AddLines(content, f, section, key, value);
}

bool ProfileWriteAllowed(const std::string& section, const std::string& key,
                         const std::string& value) {
    const auto breaks = [](const std::string& s) {
        return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    return !breaks(section) && !breaks(key) && !breaks(value) && key.find('=') == std::string::npos;
}

}  // namespace stowline::platform
