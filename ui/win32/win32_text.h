#pragma once
// UTF-8 inside the program, UTF-16 at the window's W calls; frame texts and
// gateway IDs (one character per byte) through the window rules' Latin-1.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/text_codec.h"
#include "window_rules/window_text.h"

namespace stowline {

inline std::wstring WideText(std::string_view utf8) {
    const std::u16string u = platform::Utf8ToUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

inline std::string Utf8Text(std::wstring_view wide) {
    return platform::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

inline std::wstring WideFromU16(const std::u16string& u) {
    return std::wstring(u.begin(), u.end());
}

inline std::u16string U16FromWide(std::wstring_view w) {
    return std::u16string(w.begin(), w.end());
}

// A control's text.
inline std::wstring WindowText(HWND hwnd) {
    const int n = ::GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(hwnd, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

}  // namespace stowline
