#pragma once
// The events list: what the program tells on stderr about connections, file
// errors and the broker, kept for the window with the time of each, newest
// first. Events come from any thread (the broker output has its own); the
// window reads a filtered copy when it draws.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace stowline {

struct LoggedEvent {
    std::int64_t atMs = 0;  // wall clock of the latest of them
    std::string kind;       // "gateway connected", "file error", "broker", ...
    std::string gateway;    // "" for none
    std::string message;
    std::uint64_t count = 1;  // the same event in a row (a full disk fails every frame)
};

// What the operator narrows the list to: "" for any.
struct EventFilter {
    std::string gateway;  // part of the gateway ID, case ignored
    std::string kind;     // the whole kind
};

class CEventLog {
  public:
    // The bound: the oldest event goes when one more comes.
    static constexpr std::size_t kMaxEvents = 1000;
    // The kinds the list offers before any has happened.
    static const std::vector<std::string>& KnownKinds();

    // An event equal to the newest one (kind, gateway, message) counts in it.
    void Add(std::int64_t atMs, std::string kind, std::string gateway, std::string message);
    // Newest first.
    std::vector<LoggedEvent> Entries(const EventFilter& filter = {}) const;
    // Changes with every Add, so a window redraws only when there is news.
    std::uint64_t Generation() const;
    // KnownKinds and any other kind seen, in that order.
    std::vector<std::string> Kinds() const;

  private:
    mutable std::mutex mutex_;
    std::deque<LoggedEvent> events_;  // oldest first
    std::vector<std::string> otherKinds_;
    std::uint64_t generation_ = 0;
};

bool EventMatches(const LoggedEvent& event, const EventFilter& filter);
// "2024-03-05 09:07:04.005" in local time.
std::string EventTimeText(std::int64_t atMs);
// The message with its bytes outside printable ASCII as \xNN (as on stderr),
// " (3 times)" after one that came again.
std::string EventMessageText(const LoggedEvent& event);
// "12 of 40 events, newest first (the latest 1000 are kept)".
std::string EventCountText(std::size_t shown, std::size_t all);

}  // namespace stowline
