#include "platform/stderr_line.h"

#include <errno.h>
#include <unistd.h>

namespace stowline::platform {

std::string EscapeNonPrintable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

void ReportOnStderr(std::string_view message) {
    std::string line = "stowline: ";
    line += EscapeNonPrintable(message);
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // EPIPE, EBADF, ENOSPC, EAGAIN on a non-blocking stderr...
        }
    }
}

}  // namespace stowline::platform
