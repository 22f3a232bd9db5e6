#include "platform/stderr_line.h"

#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/clock.h"
#include "platform/hex_text.h"
#include "platform/stderr_write.h"

namespace stowline::platform {

namespace {

constexpr std::string_view kLinePrefix = "stowline: ";
// Of a message cut in the middle, the start kept; the end gets the rest.
constexpr std::size_t kKeptStart = 1024;

struct EventKind {
    std::int64_t intervalFromMs = 0;  // the start of the current interval
    int saidInInterval = 0;           // lines said in it
    std::uint64_t untold = 0;
    std::string untoldMessage;  // the latest not yet said, or the first (with subjects)
    std::string plural;
    std::string firstSubject;                       // of the untold ones
    std::unordered_set<std::string> otherSubjects;  // named by the untold ones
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
    return now - k.intervalFromMs >= kEventLineIntervalMs || now < k.intervalFromMs;
}

void SayCounted(std::uint64_t count, std::string_view message, std::size_t others,
                std::string_view plural) {
    std::string text(message);
    if (others > 0) {
        text += "; " + std::to_string(others) + " other " + std::string(plural) + " too";
    }
    if (count > 1) {
        text += " (" + std::to_string(count) + " like this since the last line)";
    }
    ReportOnStderr(text);
}

// The untold events as one line, which opens a new interval.
void SayUntold(EventKind& k, std::int64_t now) {
    SayCounted(k.untold, k.untoldMessage, k.otherSubjects.size(), k.plural);
    k.untold = 0;
    k.untoldMessage.clear();
    k.firstSubject.clear();
    k.otherSubjects.clear();
    k.intervalFromMs = now;
    k.saidInInterval = 1;
}

void Count(EventKind& k, std::string_view message, EventSubject subject) {
    if (subject.name.empty()) {
        k.untoldMessage.assign(message);
    } else if (k.untold == 0) {
        k.untoldMessage.assign(message);
        k.firstSubject.assign(subject.name);
        k.plural.assign(subject.plural);
    } else if (subject.name != k.firstSubject) {
        k.otherSubjects.emplace(subject.name);
    }
    ++k.untold;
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

namespace {

struct ListenerSlot {
    std::mutex mutex;
    EventListener listener;
};

ListenerSlot& Listener() {
    static ListenerSlot slot;
    return slot;
}

void TellListener(std::string_view kind, std::string_view gateway, std::string_view message) {
    ListenerSlot& slot = Listener();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.listener) {
        slot.listener(ReportedEvent{kind, gateway, message});
    }
}

}  // namespace

void SetEventListener(EventListener listener) {
    ListenerSlot& slot = Listener();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    slot.listener = std::move(listener);
}

void ReportKindLine(std::string_view kind, std::string_view message) {
    ReportOnStderr(message);
    TellListener(kind, {}, message);
}

void ReportEvent(std::string_view kind, std::string_view message, int burst, EventSubject subject,
                 std::string_view gateway) {
    TellListener(kind, gateway, message);
    EventReports& ev = Events();
    const std::lock_guard<std::mutex> lock(ev.mutex);
    const std::int64_t now = SteadyMillis();
    auto it = ev.kinds.find(kind);
    if (it == ev.kinds.end()) {
        it = ev.kinds.emplace(std::string(kind), EventKind{}).first;
        it->second.intervalFromMs = now;
    } else if (IntervalOver(it->second, now)) {
        EventKind& k = it->second;
        if (k.untold != 0) {
            // The waiting ones and this one in one line.
            Count(k, message, subject);
            SayUntold(k, now);
            return;
        }
        k.intervalFromMs = now;
        k.saidInInterval = 0;
    }
    EventKind& k = it->second;
    if (k.saidInInterval < burst) {
        ++k.saidInInterval;
        SayCounted(1, message, 0, {});
        return;
    }
    Count(k, message, subject);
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
            SayUntold(k, now);
            ++it;
        } else {
            // Quiet for a whole interval: its next event is said at once anyway.
            it = ev.kinds.erase(it);
        }
    }
}

}  // namespace stowline::platform
