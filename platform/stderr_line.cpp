#include "platform/stderr_line.h"

#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/stderr_write.h"

namespace stowline::platform {

namespace {

constexpr std::string_view kLinePrefix = "stowline: ";
// Of a message cut in the middle, the start kept; the end gets the rest.
constexpr std::size_t kKeptStart = 1024;

struct EventKind {
    std::int64_t lastLineMs = 0;
    std::uint64_t untold = 0;
    std::string latest;  // the latest message not yet said
};

struct EventReports {
    std::mutex mutex;
    std::map<std::string, EventKind, std::less<>> kinds;
};

EventReports& Events() {
    static EventReports events;
    return events;
}

// A clock set back (tests do) ends the interval too.
bool IntervalOver(const EventKind& k, std::int64_t now) {
    return now - k.lastLineMs >= kEventLineIntervalMs || now < k.lastLineMs;
}

void SayCounted(EventKind& k, std::uint64_t count, std::string_view message, std::int64_t now) {
    std::string text(message);
    if (count > 1) {
        text += " (" + std::to_string(count) + " like this since the last line)";
    }
    ReportOnStderr(text);
    k.lastLineMs = now;
}

}  // namespace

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

std::string StderrLineFor(std::string_view message) {
    constexpr std::size_t kRoom = kMaxStderrLine - kLinePrefix.size() - 1;
    const auto width = [](char ch) -> std::size_t {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c <= 0x7E && c != '\\' ? 1 : 4;
    };
    std::size_t whole = 0;
    for (std::size_t i = 0; i < message.size() && whole <= kRoom; ++i) {
        whole += width(message[i]);
    }
    if (whole <= kRoom) {
        return EscapeNonPrintable(message);
    }
    // Cut in the message's own bytes, so that no escape is split: its start,
    // a mark, and its end (where a path's file name and the reason are).
    constexpr std::size_t kMarkRoom = 48;
    std::size_t headEnd = 0;
    for (std::size_t used = 0; used + width(message[headEnd]) <= kKeptStart; ++headEnd) {
        used += width(message[headEnd]);
    }
    std::size_t tailFrom = message.size();
    for (std::size_t used = 0;
         used + width(message[tailFrom - 1]) <= kRoom - kKeptStart - kMarkRoom; --tailFrom) {
        used += width(message[tailFrom - 1]);
    }
    std::string line = EscapeNonPrintable(message.substr(0, headEnd));
    line += "...(" + std::to_string(tailFrom - headEnd) + " bytes left out)...";
    line += EscapeNonPrintable(message.substr(tailFrom));
    return line;
}

void ReportOnStderr(std::string_view message) {
    std::string line(kLinePrefix);
    line += StderrLineFor(message);
    line.push_back('\n');
    // Lines come from more than one thread (the broker output has its own); a
    // write that goes out in parts is not mixed with another thread's line.
    static std::mutex writing;
    const std::lock_guard<std::mutex> lock(writing);
    WriteToStderr(line);
}

void ReportEvent(std::string_view kind, std::string_view message) {
    EventReports& ev = Events();
    const std::lock_guard<std::mutex> lock(ev.mutex);
    const std::int64_t now = SteadyMillis();
    auto it = ev.kinds.find(kind);
    if (it == ev.kinds.end()) {
        it = ev.kinds.emplace(std::string(kind), EventKind{}).first;
        SayCounted(it->second, 1, message, now);
        return;
    }
    EventKind& k = it->second;
    if (IntervalOver(k, now)) {
        SayCounted(k, k.untold + 1, message, now);
        k.untold = 0;
        k.latest.clear();
        return;
    }
    ++k.untold;
    k.latest.assign(message);
}

void FlushEventReports() {
    EventReports& ev = Events();
    const std::lock_guard<std::mutex> lock(ev.mutex);
    const std::int64_t now = SteadyMillis();
    for (auto it = ev.kinds.begin(); it != ev.kinds.end();) {
        EventKind& k = it->second;
        if (!IntervalOver(k, now)) {
            ++it;
        } else if (k.untold != 0) {
            SayCounted(k, k.untold, k.latest, now);
            k.untold = 0;
            k.latest.clear();
            ++it;
        } else {
            // Quiet for a whole interval: its next event is said at once anyway.
            it = ev.kinds.erase(it);
        }
    }
}

}  // namespace stowline::platform
