#pragma once
// The program's one way of telling something on stderr: one line per call,
// "stowline: <message>". Messages carry bytes from the network (gateway IDs)
// and from the disk (paths), so every byte outside printable ASCII is written
// as \xNN: nothing can move the cursor, ring the bell, clear the screen or
// start a forged line in a terminal or a log. A backslash that could be read
// as the start of such an escape is escaped itself, so every line reads back
// one way only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace stowline::platform {

// The longest line written, "stowline: " and the line feed included. A longer
// message loses its middle (a long path keeps its start and its end, and what
// follows it), marked with how many bytes were left out.
inline constexpr std::size_t kMaxStderrLine = 4096;

// How a backslash is shown. Escaped: always as "\x5c" (Linux, where paths
// have none). AsItself: as itself unless an "x" follows it, then as "\x5c"
// (Windows, where every path is full of them); so "\x" and two hex digits is
// always an escaped byte and any other "\" is a backslash.
enum class Backslash { kEscaped, kAsItself };
#ifdef _WIN32
inline constexpr Backslash kSystemBackslash = Backslash::kAsItself;
#else
inline constexpr Backslash kSystemBackslash = Backslash::kEscaped;
#endif

// The bytes as they are shown: 0x20..0x7E kept (the backslash as the rule
// says), each other byte as "\x" and two lower-case hex digits.
std::string EscapeNonPrintable(std::string_view bytes, Backslash rule = kSystemBackslash);

// The escaped message as it fits into kMaxStderrLine.
std::string StderrLineFor(std::string_view message, Backslash rule = kSystemBackslash);

// Writes "stowline: " + the escaped message + "\n" in one write. A failed
// write (stderr closed, a pipe nobody reads, a full disk) is dropped: telling
// is never worth stopping for. Any thread may call it (and ReportEvent): the
// lines of two threads are never mixed.
void ReportOnStderr(std::string_view message);

// Every line that can come in floods (connections opened and closed, file
// errors, refused connections) goes through ReportEvent: per kind at most
// kEventLineIntervalMs apart, except for the event's `burst` (a kind whose
// events come a few at a time, as gateways connecting after a restart, says
// up to that many lines in an interval, each as it comes). The first of a
// kind is said at once; the ones beyond the burst are only counted, and the
// next line of the kind stands for them: " (N like this since the last line)",
// N counting the events the line stands for, itself included, so the N of
// the lines add up to the events (a line without one stands for one). That
// line is the latest event's, or, for events with a `subject` (the file of a
// file error), the first's, with "; M other <subjects> too" when the events
// it stands for name M other subjects.
inline constexpr std::int64_t kEventLineIntervalMs = 1000;
struct EventSubject {
    std::string_view name;    // "" for none
    std::string_view plural;  // what the others are called: "files"
};
// `gateway`: the gateway the event is about, "" for none (the events list's
// filter).
void ReportEvent(std::string_view kind, std::string_view message, int burst = 1,
                 EventSubject subject = {}, std::string_view gateway = {});
// A line of its own kind that is no flood (the broker output's state): said
// at once like ReportOnStderr, and heard by the listener as an event.
void ReportKindLine(std::string_view kind, std::string_view message);

// Every event as it happens, before any summing on stderr (a window's events
// list keeps them all): one listener at a time, called on the reporting
// thread under the listener's own lock, so that once SetEventListener({})
// returns no call is under way and the listener may go.
struct ReportedEvent {
    std::string_view kind;
    std::string_view gateway;  // "" for none
    std::string_view message;  // unescaped, as given
};
using EventListener = std::function<void(const ReportedEvent&)>;
void SetEventListener(EventListener listener);
// Says the counted events of every kind whose interval has passed; the
// program calls it from a short timer, so none waits long to be told.
void FlushEventReports();

}  // namespace stowline::platform
