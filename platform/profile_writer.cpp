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

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names as Windows compares them in profile files: white space around them
// ignored, ASCII letters without regard to case.
bool SameName(std::string_view a, std::string_view b) {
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

// One run of lines under a header (or above the first one), with the lines the
// write may touch. Line indexes are -1 when there is no such line.
struct Block {
    long header = -1;
    long lastEntry = -1;
    long lastKey = -1;
    bool exact = false;  // the reader's name equals the section
    bool similar = false;
};

}  // namespace

std::string ApplyProfileWrite(std::string_view content, std::string_view section,
                              std::string_view key, std::string_view value) {
    const TextEncoding enc = EncodingOfFile(content);
    const bool utf16 = enc != TextEncoding::kEightBit;
    // A byte-order mark stays in front of the first line.
    std::size_t start = ByteOrderMarkSize(content, enc);

    // The line structure is the reader's own (header: "[" first and "]" last;
    // comment: ";" first), so what is written here is where the reader looks.
    std::vector<RawLine> lines;
    std::vector<Block> blocks(1);
    blocks[0].exact = section.empty();
    blocks[0].similar = Trim(section).empty();
    bool crlf = true;
    bool styleKnown = false;
    std::size_t pos = start;
    RawLine line;
    while (NextLine(content, enc, pos, line)) {
        long index = static_cast<long>(lines.size());
        lines.push_back(line);
        if (!styleKnown && line.terminator > 0) {
            crlf = line.terminator == (utf16 ? 4u : 2u);
            styleKnown = true;
        }
        std::string text = DecodeLine(content.substr(line.begin, line.length), enc);
        if (text.empty() || text[0] == ';') {
            continue;
        }
        if (text[0] == '[' && text.back() == ']') {
            std::string_view name = text;
            while (!name.empty() && name.front() == '[') {
                name.remove_prefix(1);
            }
            while (!name.empty() && name.back() == ']') {
                name.remove_suffix(1);
            }
            Block b;
            b.header = index;
            b.exact = name == section;
            b.similar = SameName(name, section);
            blocks.push_back(b);
            continue;
        }
        Block& b = blocks.back();
        b.lastEntry = index;
        std::size_t eq = text.find('=');
        if (eq != std::string::npos && SameName(std::string_view(text).substr(0, eq), key)) {
            b.lastKey = index;
        }
    }

    bool anyExact = false;
    for (const Block& b : blocks) {
        anyExact = anyExact || b.exact;
    }
    const Block* first = nullptr;
    long keyLine = -1;
    for (const Block& b : blocks) {
        if (anyExact ? b.exact : b.similar) {
            if (!first) {
                first = &b;
            }
            keyLine = std::max(keyLine, b.lastKey);
        }
    }

    const std::string eol = EncodeText(crlf ? "\r\n" : "\n", enc);
    std::string entry = EncodeText(std::string(key) + "=" + std::string(value), enc);
    std::string out;
    out.reserve(content.size() + entry.size() + 64);
    if (keyLine >= 0) {
        // The line keeps its own spelling of the key and of the blanks around
        // "=" (Port = 5000 stays so); only the value is new.
        const RawLine& l = lines[keyLine];
        const std::string old = DecodeLine(content.substr(l.begin, l.length), enc);
        const std::size_t valueAt = old.find_first_not_of(" \t", old.find('=') + 1);
        out.append(content.substr(0, l.begin));
        out.append(
            EncodeText(old.substr(0, std::min(valueAt, old.size())) + std::string(value), enc));
        out.append(content.substr(l.begin + l.length));
        return out;
    }
    // Where the new lines go: after the line `after`, or at the start of the
    // text when there is none (an empty file, or the part above any header
    // while it has no lines).
    std::string added;
    std::size_t at = start;
    long after = -1;
    if (first) {
        after = first->lastEntry >= 0 ? first->lastEntry : first->header;
        added = entry + eol;
    } else {
        after = lines.empty() ? -1 : static_cast<long>(lines.size()) - 1;
        // Appended piece by piece: GCC 12 warns falsely of an overlap in "[" + text.
        std::string header(1, '[');
        header.append(section).push_back(']');
        added = EncodeText(header, enc) + eol + entry + eol;
    }
    if (after >= 0) {
        const RawLine& l = lines[after];
        at = l.begin + l.length + l.terminator;
        if (l.terminator == 0) {
            added = eol + added;  // the old last line had no line end yet
        }
    }
    out.append(content.substr(0, at));
    out.append(added);
    out.append(content.substr(at));
    return out;
}

bool ProfileWriteAllowed(const std::string& section, const std::string& key,
                         const std::string& value) {
    const auto breaks = [](const std::string& s) {
        return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    return !breaks(section) && !breaks(key) && !breaks(value) && key.find('=') == std::string::npos;
}

}  // namespace stowline::platform
