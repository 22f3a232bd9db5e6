#pragma once
// UTF-8 inside the program, UTF-16 at every call of a W function. Only for
// platform/win32/: it brings in <windows.h>.
#include <windows.h>
#include <winsock2.h>
// <windows.h> names this one of ours as a macro (WriteProfileStringW).
#undef WriteProfileString

#include <string>
#include <string_view>

#include "platform/text_codec.h"

namespace stowline::platform {

inline std::wstring Wide(std::string_view utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string Narrow(std::wstring_view utf16) {
    return Utf16ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

// The system's text for a Windows error code, without the trailing line end.
std::string SystemErrorText(DWORD code);

}  // namespace stowline::platform
