// The command users and services start on Linux: a small static program that
// blocks SIGTERM, SIGINT and SIGHUP before its first instruction of its own
// and then becomes the real program beside it (same process, same id). The
// real program loads some fifty shared libraries before any of its code can
// run, about 20 ms in which a stop signal would end it by the signal; blocked,
// the signal waits until the real program's handlers are in place, which then
// unblock it, and the stop is a clean one with status 0.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr const char* kRealProgram = "stowline-main";

void BlockStopSignals(int, char**, char**) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
}
// Before the C++ runtime's own start-up, so that nothing runs ahead of it.
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kBlockStopSignals)(int, char**, char**) = BlockStopSignals;

}  // namespace

#if defined(__x86_64__)
// The entry point itself blocks them (rt_sigprocmask, SIG_BLOCK, SIGHUP,
// SIGINT and SIGTERM), before the C runtime's _start: a signal can then end
// the launcher only while the kernel is still setting the program up.
// _start reads argc and argv from the stack and the exit function from %rdx,
// which the kernel leaves 0; the syscall keeps both.
asm(R"(
    .text
    .globl StowlineLauncherEntry
    .type StowlineLauncherEntry, @function
StowlineLauncherEntry:
    movl $14, %eax
    xorl %edi, %edi
    leaq StowlineStopSet(%rip), %rsi
    xorl %edx, %edx
    movl $8, %r10d
    syscall
    xorl %edx, %edx
    jmp _start
    .section .rodata
    .balign 8
StowlineStopSet:
    .quad 0x4003
    .text
)");
#endif

namespace {

void Say(const std::string& text) {
    const std::string line = "stowline: " + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

}  // namespace

int main(int, char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string real = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    real = real.substr(0, real.rfind('/') + 1) + kRealProgram;
    ::execve(real.c_str(), argv, environ);
    const int err = errno;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    Say("cannot start " + real + ": " + std::strerror(err));
    return 127;
}
