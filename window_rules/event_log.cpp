#include "window_rules/event_log.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/stderr_line.h"
#include "window_rules/readings_view.h"

namespace stowline {

const std::vector<std::string>& CEventLog::KnownKinds() {
    static const std::vector<std::string> kinds = {
        "gateway connected",   "gateway closed", "closed without an ID",
        "closed to make room", "refused",        "slots full",
        "frame too long",      "file error",     "broker"};
    return kinds;
}

void CEventLog::Add(std::int64_t atMs, std::string kind, std::string gateway, std::string message) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    if (!events_.empty()) {
        LoggedEvent& newest = events_.back();
        if (newest.kind == kind && newest.gateway == gateway && newest.message == message) {
            ++newest.count;
            newest.atMs = atMs;
            return;
        }
    }
    const auto& known = KnownKinds();
    if (std::find(known.begin(), known.end(), kind) == known.end() &&
        std::find(otherKinds_.begin(), otherKinds_.end(), kind) == otherKinds_.end()) {
        otherKinds_.push_back(kind);
    }
    if (events_.size() == kMaxEvents) {
        events_.pop_front();
    }
    events_.push_back(LoggedEvent{atMs, std::move(kind), std::move(gateway), std::move(message)});
}

std::vector<LoggedEvent> CEventLog::Entries(const EventFilter& filter) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LoggedEvent> out;
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
        if (EventMatches(*it, filter)) {
            out.push_back(*it);
        }
    }
    return out;
}

std::uint64_t CEventLog::Generation() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

std::vector<std::string> CEventLog::Kinds() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> kinds = KnownKinds();
    kinds.insert(kinds.end(), otherKinds_.begin(), otherKinds_.end());
    return kinds;
}

namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                   [](char a, char b) { return Lower(a) == Lower(b); });
    return found != text.end();
}

}  // namespace

bool EventMatches(const LoggedEvent& event, const EventFilter& filter) {
    if (!filter.kind.empty() && event.kind != filter.kind) {
        return false;
    }
    return filter.gateway.empty() ||
           (!event.gateway.empty() && ContainsIgnoringCase(event.gateway, filter.gateway));
}

std::string EventTimeText(std::int64_t atMs) {
    return LocalMillisText(atMs);
}

std::string EventMessageText(const LoggedEvent& event) {
    // As the stderr line shows it: a byte from the network or a path that
    // could break the row or forge one is shown as \xNN.
    std::string text = platform::EscapeNonPrintable(event.message);
    if (event.count > 1) {
        text += " (" + std::to_string(event.count) + " times)";
    }
    return text;
}

std::string EventCountText(std::size_t shown, std::size_t all) {
    return std::to_string(shown) + " of " + std::to_string(all) +
           (all == 1 ? " event" : " events") + ", newest first (the latest " +
           std::to_string(CEventLog::kMaxEvents) + " are kept)";
}

}  // namespace stowline
