#include "platform/text_codec.h"

#include <cstdint>

namespace stowline::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at s[i]. Returns its length, or 0 when the bytes
// there start no valid sequence (overlong forms, surrogates and code points
// above U+10FFFF are not valid).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < n) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = DecodeUtf8(bytes, i, cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    AppendLatin1AsUtf8(out, bytes);
    return out;
}

void AppendLatin1AsUtf8(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        AppendUtf8(out, static_cast<unsigned char>(c));
    }
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 3);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = DecodeUtf8(text, i, cp);
        if (n == 0) {
            cp = kReplacement;
            n = 1;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

TextEncoding EncodingOfFile(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) {
        return TextEncoding::kUtf16Le;
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return TextEncoding::kUtf16Be;
    }
    // Notepad's "Unicode" without its mark, or a tool that left it off: the
    // high bytes of its ASCII make at least a quarter of the bytes at their
    // offsets, and the other offsets hardly hold a zero. (A stray zero byte
    // in 8-bit text, which ends its line's text, is no such pattern.)
    std::size_t even = 0;
    std::size_t odd = 0;
    for (std::size_t at = bytes.find('\0'); at != std::string_view::npos;
         at = bytes.find('\0', at + 1)) {
        ++(at % 2 == 0 ? even : odd);
    }
    const std::size_t half = bytes.size() / 2;
    if (odd * 4 >= half && odd > 0 && even * 8 <= odd) {
        return TextEncoding::kUtf16Le;
    }
    return even * 4 >= half && even > 0 && odd * 8 <= even ? TextEncoding::kUtf16Be
                                                           : TextEncoding::kEightBit;
}

std::size_t ByteOrderMarkSize(std::string_view bytes, TextEncoding encoding) {
    std::string_view mark = "\xEF\xBB\xBF";
    if (encoding == TextEncoding::kUtf16Le) {
        mark = "\xFF\xFE";
    } else if (encoding == TextEncoding::kUtf16Be) {
        mark = "\xFE\xFF";
    }
    return bytes.starts_with(mark) ? mark.size() : 0;
}

namespace {

// The UTF-16 code unit at `at` in the file's byte order.
char16_t UnitAt(std::string_view bytes, std::size_t at, TextEncoding encoding) {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(encoding == TextEncoding::kUtf16Be ? (b0 << 8) | b1
                                                                    : (b1 << 8) | b0);
}

}  // namespace

bool CrOnlyLineEnds(std::string_view bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::kEightBit) {
        return bytes.find('\r') != std::string_view::npos &&
               bytes.find('\n') == std::string_view::npos;
    }
    bool cr = false;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const char16_t u = UnitAt(bytes, at, encoding);
        if (u == u'\n') {
            return false;
        }
        cr = cr || u == u'\r';
    }
    return cr;
}

bool NextLine(std::string_view bytes, TextEncoding encoding, std::size_t& pos, RawLine& line,
              bool crOnly) {
    const std::size_t unit = encoding == TextEncoding::kEightBit ? 1 : 2;
    const std::size_t end = bytes.size() - (bytes.size() % unit);
    if (pos >= end) {
        return false;
    }
    const auto unitAt = [&](std::size_t at) -> char16_t {
        return unit == 1 ? static_cast<unsigned char>(bytes[at]) : UnitAt(bytes, at, encoding);
    };
    const char16_t breakUnit = crOnly ? u'\r' : u'\n';
    line.begin = pos;
    std::size_t at = pos;
    while (at < end && unitAt(at) != breakUnit) {
        at += unit;
    }
    if (at < end) {
        const bool cr = !crOnly && at > pos && unitAt(at - unit) == u'\r';
        line.length = at - pos - (cr ? unit : 0);
        line.terminator = cr ? 2 * unit : unit;
        pos = at + unit;
        return true;
    }
    // The last line: a carriage return at its end is its line end, which a
    // write must keep.
    const bool cr = at > pos && unitAt(at - unit) == u'\r';
    line.length = at - pos - (cr ? unit : 0);
    line.terminator = cr ? unit : 0;
    pos = end;
    return true;
}

std::string DecodeLine(std::string_view content, TextEncoding encoding) {
    if (encoding == TextEncoding::kEightBit) {
        std::string_view text = content.substr(0, content.find('\0'));
        return IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
    }
    std::u16string units;
    units.reserve(content.size() / 2);
    for (std::size_t at = 0; at + 1 < content.size(); at += 2) {
        const char16_t u = UnitAt(content, at, encoding);
        if (u == 0) {
            break;
        }
        units.push_back(u);
    }
    return Utf16ToUtf8(units);
}

std::string EncodeText(std::string_view text, TextEncoding encoding) {
    if (encoding == TextEncoding::kEightBit) {
        return std::string(text);
    }
    std::u16string units = Utf8ToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    const bool bigEndian = encoding == TextEncoding::kUtf16Be;
    for (char16_t u : units) {
        out.push_back(static_cast<char>(bigEndian ? u >> 8 : u & 0xFF));
        out.push_back(static_cast<char>(bigEndian ? u & 0xFF : u >> 8));
    }
    return out;
}

}  // namespace stowline::platform
