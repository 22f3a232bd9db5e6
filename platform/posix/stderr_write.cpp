#include "platform/stderr_write.h"

#include <errno.h>
#include <unistd.h>

namespace stowline::platform {

void WriteToStderr(const std::string& line) {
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
