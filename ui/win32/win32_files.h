#pragma once
// Files the window writes on the operator's word (the exported table, the
// saved traces): Windows' Save As dialog, and the whole text written at once.
#include <windows.h>

#include <string>

namespace stowline {

// The Save As dialog proposing `name` in the filter's first type; "" when
// cancelled. filter: pairs of NUL-ended texts, as OPENFILENAMEW takes them.
std::wstring ChooseSaveFile(HWND owner, const wchar_t* title, const std::string& name,
                            const wchar_t* filter, const wchar_t* extension);
// Writes bytes as the whole file; false with the system's reason when it cannot.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes, std::string* error);

}  // namespace stowline
