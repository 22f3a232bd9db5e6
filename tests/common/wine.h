#pragma once
// Whether the tests run under wine, which differs from Windows in a few
// places the tests name where they meet them.
#ifdef _WIN32
// Not <windows.h>: its macros take names of ours.
#include <libloaderapi.h>
#include <windef.h>
#endif

namespace stowline::testing {

inline bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace stowline::testing
