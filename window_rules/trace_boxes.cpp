#include "window_rules/trace_boxes.h"

#include <algorithm>

namespace stowline {

int CTraceBoxes::BoxIndex(int boxId) {
    const auto it = std::find(kBoxIds.begin(), kBoxIds.end(), boxId);
    return it == kBoxIds.end() ? -1 : static_cast<int>(it - kBoxIds.begin());
}

std::size_t CTraceBoxes::BoxLength(int boxId) {
    const int i = BoxIndex(boxId);
    if (i < 0) {
        return 0;
    }
    const Pending& p = pending_[static_cast<std::size_t>(i)];
    return (p.emptied ? 0 : view_.ShownLength(boxId)) + p.bytes.size();
}

std::size_t CTraceBoxes::Waiting(int boxId) const {
    const int i = BoxIndex(boxId);
    return i < 0 ? 0 : pending_[static_cast<std::size_t>(i)].bytes.size();
}

void CTraceBoxes::BoxClear(int boxId) {
    if (!Unfollowed()) {
        Empty(boxId);
    }
}

void CTraceBoxes::Empty(int boxId) {
    const int i = BoxIndex(boxId);
    if (i < 0) {
        return;
    }
    Pending& p = pending_[static_cast<std::size_t>(i)];
    p.bytes.clear();
    p.caretToEnd = false;
    if (paused_) {
        p.emptied = true;  // the box keeps its text on screen until the pause ends
        return;
    }
    view_.EmptyBox(boxId);
}

void CTraceBoxes::BoxCaretToEnd(int boxId) {
    const int i = BoxIndex(boxId);
    if (i < 0 || Unfollowed()) {
        return;
    }
    pending_[static_cast<std::size_t>(i)].caretToEnd = true;
    ScheduleFlush();
}

void CTraceBoxes::BoxAppend(int boxId, const std::string& text) {
    const int i = BoxIndex(boxId);
    if (i < 0 || Unfollowed()) {
        return;
    }
    pending_[static_cast<std::size_t>(i)].bytes += text;
    ScheduleFlush();
}

void CTraceBoxes::ScheduleFlush() {
    if (!flushScheduled_ && !paused_ && view_.PageShown()) {
        flushScheduled_ = true;
        view_.StartFlushTimer(kTraceFlushMs);
    }
}

void CTraceBoxes::FlushBox(int boxId) {
    Pending& p = pending_[static_cast<std::size_t>(BoxIndex(boxId))];
    if (p.emptied) {
        view_.EmptyBox(boxId);
        p.emptied = false;
    }
    if (p.bytes.empty() && !p.caretToEnd) {
        return;
    }
    view_.PutAtEnd(boxId, p.bytes, p.caretToEnd);
    p.bytes.clear();
    p.caretToEnd = false;
}

void CTraceBoxes::Flush() {
    if (flushScheduled_) {
        view_.StopFlushTimer();
        flushScheduled_ = false;
    }
    if (paused_) {
        return;
    }
    for (int id : kBoxIds) {
        FlushBox(id);
    }
}

bool CTraceBoxes::Follow(const std::string& gatewayId) {
    if (gatewayId == followed_) {
        return false;
    }
    followed_ = gatewayId;
    for (int id : kBoxIds) {
        Empty(id);
    }
    return true;
}

void CTraceBoxes::SetPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    paused_ = paused;
    if (!paused_) {
        Flush();
    }
}

void CTraceBoxes::ClearAll() {
    for (Pending& p : pending_) {
        p = Pending{};
    }
    for (int id : kBoxIds) {
        view_.EmptyBox(id);
    }
}

std::string TraceFileText(const std::array<std::string, 4>& boxes) {
    static constexpr const char* kHeadings[4] = {"Server -> RTU, HEX", "Server -> RTU, ASCII",
                                                 "RTU -> Server, HEX", "RTU -> Server, ASCII"};
    std::string out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        out += std::string("[") + kHeadings[i] + "]\r\n" + boxes[i];
        if (!boxes[i].empty() && boxes[i].back() != '\n') {
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

CFollowChoices::Edit CFollowChoices::Add(const std::string& gatewayId, int chosen) {
    Edit edit;
    if (IndexOf(gatewayId) >= 0) {
        return edit;
    }
    const auto at = std::lower_bound(items_.begin() + 1, items_.end(), gatewayId);
    edit.insertAt = static_cast<int>(at - items_.begin());
    items_.insert(at, gatewayId);
    if (chosen >= edit.insertAt) {
        ++chosen;
    }
    for (int drop = RtuItemsToDrop(static_cast<int>(items_.size())); drop > 0; --drop) {
        const int gone = chosen == 1 ? 2 : 1;
        items_.erase(items_.begin() + gone);
        edit.dropAt.push_back(gone);
        if (chosen > gone) {
            --chosen;
        }
    }
    return edit;
}

int CFollowChoices::IndexOf(const std::string& gatewayId) const {
    if (gatewayId.empty()) {
        return 0;
    }
    const auto it = std::find(items_.begin() + 1, items_.end(), gatewayId);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

}  // namespace stowline
