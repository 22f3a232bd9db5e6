#pragma once
// A full disk for one scope, without one: files may grow to a few bytes more
// only, so that a write stops part-way and the next fails. On Linux the
// process's file size limit (RLIMIT_FSIZE, SIGXFSZ ignored: write() fails with
// EFBIG); on Windows the platform's test limit (ERROR_DISK_FULL).
#ifdef _WIN32
#include <winerror.h>

#include "platform/write_limit.h"
#else
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#endif

#include <string>

#include "platform/day_file.h"

namespace stowline::testing {

class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(long long bytes) {
#ifdef _WIN32
        platform::SetFileSizeLimitForTesting(bytes);
        ok_ = true;
#else
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = static_cast<rlim_t>(bytes);
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
#endif
    }
    ~ScopedFileSizeLimit() {
#ifdef _WIN32
        platform::SetFileSizeLimitForTesting(-1);
#else
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
#endif
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool ok() const {
        return ok_;
    }
    // The system's text for the failure a write past the limit gets.
    static std::string Reason() {
#ifdef _WIN32
        return platform::ErrorText(ERROR_DISK_FULL);
#else
        return platform::ErrorText(EFBIG);
#endif
    }

  private:
    bool ok_ = false;
#ifndef _WIN32
    rlimit old_{};
    sighandler_t oldHandler_;
#endif
};

}  // namespace stowline::testing
