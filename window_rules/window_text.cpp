#include "window_rules/window_text.h"

namespace stowline {

std::u16string Latin1ToUtf16(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

std::string Utf16ToLatin1(std::u16string_view text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i] = static_cast<char>(text[i] <= 0xFF ? text[i] : u'?');
    }
    return out;
}

std::u16string TraceTextToBox(std::string_view trace, std::u16string_view lineBreak) {
    std::u16string out;
    out.reserve(trace.size());
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const auto c = static_cast<unsigned char>(trace[i]);
        if (c == '\r' && i + 1 < trace.size() && trace[i + 1] == '\n') {
            out += lineBreak;
            ++i;
        } else if (c == '\r') {
            out += kCrPicture;
        } else if (c == '\n') {
            out += kLfPicture;
        } else if (c == static_cast<unsigned char>(kSofByte)) {
            out += kSofPicture;
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string BoxTextToTrace(std::u16string_view box, std::u16string_view lineBreak) {
    std::string out;
    out.reserve(box.size() + 64);
    for (std::size_t i = 0; i < box.size(); ++i) {
        if (!lineBreak.empty() && box.substr(i, lineBreak.size()) == lineBreak) {
            out += "\r\n";
            i += lineBreak.size() - 1;
        } else if (box[i] == kCrPicture) {
            out += '\r';
        } else if (box[i] == kLfPicture) {
            out += '\n';
        } else if (box[i] == kSofPicture) {
            out += kSofByte;
        } else {
            out += static_cast<char>(box[i] <= 0xFF ? box[i] : u'?');
        }
    }
    return out;
}

int RtuItemsToDrop(int count) {
    return count > kMaxRtuItems + 1 ? count - (kMaxRtuItems + 1) : 0;
}

bool CommandNotSupported(int index) {
    // "RDataEvn", "RDataReq", "RNoData"
    return index >= 5 && index <= 7;
}

}  // namespace stowline
