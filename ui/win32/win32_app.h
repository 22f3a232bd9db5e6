#pragma once
// stowline.exe, the Windows program with its window (a GUI-subsystem
// executable: Windows opens no console for it).
namespace stowline {

struct CommandLine;

// Common controls, the main window, its message loop until it has closed or
// a stop request came (the session's end, an installer). The exit status.
int RunWin32Window();

// The answer to --help, --version or a usage error, where a program without a
// console can show it: on its standard handles when it was given some (a
// redirection, a pipe), else in the console of the program that started it,
// else in a message box. The exit status.
int AnswerInWindowProgram(const CommandLine& cl);

// For --headless: the console of the program that started this one, when
// this one was given no stderr, takes its lines and its Ctrl+C.
void UseParentConsole();

}  // namespace stowline
