#include "platform/stderr_line.h"

#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/hex_text.h"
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

// 1 for a byte shown as itself, 4 for one shown as "\xNN". The last
// backslash of a cut piece may be counted 4 and shown as 1 (its "x" left out
// with the middle): the piece only gets shorter.
std::size_t ShownWidth(std::string_view bytes, std::size_t i, Backslash rule) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
        const bool xFollows = i + 1 < bytes.size() && bytes[i + 1] == 'x';
        return rule == Backslash::kAsItself && !xFollows ? 1 : 4;
    }
    return c >= 0x20 && c <= 0x7E ? 1 : 4;
}

}  // namespace

std::string EscapeNonPrintable(std::string_view bytes, Backslash rule) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (ShownWidth(bytes, i, rule) == 1) {
            out.push_back(bytes[i]);
        } else {
            const auto c = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            AppendHexByte(out, c, HexDigits::kLower);
        }
    }
    return out;
}

std::string StderrLineFor(std::string_view message, Backslash rule) {
    constexpr std::size_t kRoom = kMaxStderrLine - kLinePrefix.size() - 1;
    const auto width = [&](std::size_t i) { return ShownWidth(message, i, rule); };
    std::size_t whole = 0;
    for (std::size_t i = 0; i < message.size() && whole <= kRoom; ++i) {
        whole += width(i);
    }
    if (whole <= kRoom) {
        return EscapeNonPrintable(message, rule);
    }
    // Cut in the message's own bytes, so that no escape is split: its start,
    // a mark, and its end (where a path's file name and the reason are).
    constexpr std::size_t kMarkRoom = 48;
    std::size_t headEnd = 0;
    for (std::size_t used = 0; used + width(headEnd) <= kKeptStart; ++headEnd) {
        used += width(headEnd);
    }
    std::size_t tailFrom = message.size();
    for (std::size_t used = 0; used + width(tailFrom - 1) <= kRoom - kKeptStart - kMarkRoom;
         --tailFrom) {
        used += width(tailFrom - 1);
    }
    std::string line = EscapeNonPrintable(message.substr(0, headEnd), rule);
    line += "...(" + std::to_string(tailFrom - headEnd) + " bytes left out)...";
    line += EscapeNonPrintable(message.substr(tailFrom), rule);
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
