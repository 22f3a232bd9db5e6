#pragma once
// The Windows program with its window: common controls, the main window,
// its message loop. Returns the exit status.
namespace stowline {

int RunWin32Window();

}  // namespace stowline
