#pragma once
// Text conversions for the settings file: 8-bit lines (UTF-8 or Latin-1),
// UTF-16LE and the line structure both encodings share.
#include <cstddef>
#include <string>
#include <string_view>

namespace stowline::platform {

bool IsValidUtf8(std::string_view bytes);

// Each byte as the character of the same value (U+0000 to U+00FF), as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);
void AppendLatin1AsUtf8(std::string& out, std::string_view bytes);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-8 to UTF-16 code units; a byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

enum class TextEncoding { kEightBit, kUtf16Le, kUtf16Be };

// The encoding of a settings file: UTF-16LE after FF FE, UTF-16BE after FE FF;
// without a mark, UTF-16 when its zero bytes say so (the high bytes of ASCII
// text: mostly at odd offsets for LE, at even ones for BE), else 8-bit.
TextEncoding EncodingOfFile(std::string_view bytes);

// One line of a text file held as bytes. The content excludes the line end;
// `terminator` is the size in bytes of the line end that follows it: 0 (last
// line without one), LF, CR or CR LF (1, 1 or 2 bytes; 2, 2 or 4 in UTF-16).
struct RawLine {
    std::size_t begin = 0;
    std::size_t length = 0;
    std::size_t terminator = 0;
};

// Size of the byte-order mark that opens a file of that encoding, 0 when none:
// FF FE for UTF-16LE, FE FF for UTF-16BE, EF BB BF (as many editors save
// UTF-8) for 8-bit files.
std::size_t ByteOrderMarkSize(std::string_view bytes, TextEncoding encoding);

// Whether the text's lines end in CR alone (old Mac style): it has carriage
// returns and no line feed at all.
bool CrOnlyLineEnds(std::string_view bytes, TextEncoding encoding);

// Cuts the next line from bytes, starting at pos, and moves pos past it.
// Lines end at a line feed, or at a carriage return in a text with CR-only
// line ends; a carriage return directly before the line feed belongs to the
// line end, and so does one that ends the text. UTF-16 text is read in whole
// code units: an odd byte at the end is never part of a line. Returns false
// when no line is left.
bool NextLine(std::string_view bytes, TextEncoding encoding, std::size_t& pos, RawLine& line,
              bool crOnly = false);

// A line's content as the settings reader sees it, in UTF-8. 8-bit: the bytes
// up to the first zero byte, kept when they are valid UTF-8, else each byte as
// the character of that value. UTF-16: the code units up to the first zero.
std::string DecodeLine(std::string_view content, TextEncoding encoding);

// A UTF-8 text in the given file encoding (UTF-8 for 8-bit files).
std::string EncodeText(std::string_view text, TextEncoding encoding);

}  // namespace stowline::platform
