#include "platform/stderr_write.h"

#include "platform/win32/wide.h"

namespace stowline::platform {

// The service's Event Log (platform/win32/service.cpp): nothing until the
// service sends its lines there.
void ReportLineToEventLog(const std::string& line);

void WriteToStderr(const std::string& line) {
    // The Event Log's entry is the message: without the program's name (the
    // source says it) and the line end.
    constexpr std::string_view kPrefix = "stowline: ";
    std::string_view text(line);
    if (text.substr(0, kPrefix.size()) == kPrefix) {
        text.remove_prefix(kPrefix.size());
    }
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    ReportLineToEventLog(std::string(text));
    // The line end as Windows tools expect it: CR LF, written as bytes (not
    // through the C runtime's text mode).
    std::string out = line;
    if (!out.empty() && out.back() == '\n') {
        out.insert(out.size() - 1, 1, '\r');
    }
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) {
        return;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD written = 0;
        if (!::WriteFile(err, out.data() + done, static_cast<DWORD>(out.size() - done), &written,
                         nullptr) ||
            written == 0) {
            return;  // a closed pipe or console: telling is never worth stopping for
        }
        done += written;
    }
}

}  // namespace stowline::platform
