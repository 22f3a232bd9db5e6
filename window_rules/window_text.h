#pragma once
// Texts as the windows show them. Frame texts and gateway IDs hold one
// character per byte (Latin-1); both toolkits take UTF-16.
#include <string>
#include <string_view>

namespace stowline {

// Each byte as the character of the same value: what a "Connected Gateway"
// label, the RTU list and the Gateways page show of a gateway ID.
std::u16string Latin1ToUtf16(std::string_view bytes);
// The reverse; a character above U+00FF becomes '?'.
std::string Utf16ToLatin1(std::u16string_view text);

// The trace boxes. The protocol writes "\r\n" line ends; a lone CR or LF (a
// frame's own EOF byte, say) and the SOF byte are shown as a sign, one
// character, so a box's length counts as the Windows edit control counts it:
// a line break two, every other byte one. lineBreak is what the box takes for
// a line break ("\n" for Qt's text document, "\r\n" for an edit control).
// The signs are arrows that the installed fonts have (DejaVu Sans, Liberation
// Sans); the Unicode control pictures (U+240A and on) are in none of them and
// showed as empty boxes. None is a Latin-1 character, so the text reads back.
inline constexpr char16_t kCrPicture = 0x21B5;   // ↵
inline constexpr char16_t kLfPicture = 0x2193;   // ↓
inline constexpr char16_t kSofPicture = 0x21A7;  // ↧, for the SOF byte 0x0B
inline constexpr char kSofByte = 0x0B;
std::u16string TraceTextToBox(std::string_view trace, std::u16string_view lineBreak);
// A box's text back as the protocol wrote it.
std::string BoxTextToTrace(std::u16string_view box, std::u16string_view lineBreak);

// Trace appends wait (a few lines per frame and box) and go into a shown box
// together at most this long after the first of them; a hidden box takes them
// when its page is shown, and any box before it is read or edited.
inline constexpr int kTraceFlushMs = 40;

// The RTU list keeps this many gateway IDs, newest last: item 0 ("0") stays
// and the oldest entries go first (every connection of a run appends its
// gateway, so months of reconnecting gateways would grow it without end).
inline constexpr int kMaxRtuItems = 1000;
// How many of a list of `count` items (item 0 included) to drop from index 1.
int RtuItemsToDrop(int count);

// The command selector: choosing one of these shows "Not supported yet".
bool CommandNotSupported(int index);
inline constexpr const char* kNotSupportedText = "Not supported yet";

}  // namespace stowline
