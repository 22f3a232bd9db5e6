#pragma once
// The Debug page's four trace boxes, in both windows: what the trace writes
// waits and goes into the boxes together, and the boxes can follow one
// gateway's traffic.
//
// The trace writes a few lines per frame and per box; putting each of them
// into a box (layout, repaint, scrolling) took most of the time of a frame,
// and under wine an edit control repainted at every append stopped the
// window answering at 16 frames a second. Appends therefore wait as the
// protocol wrote them (bounded by the emptying rule, which counts them) and go
// into a shown box together at most kTraceFlushMs after the first, into a
// hidden one when its page is shown, and into any box before it is read or
// the user goes into it.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "protocol/interfaces.h"
#include "window_rules/window_text.h"

namespace stowline {

// The page's boxes as the window draws them.
class ITraceBoxView {
  public:
    virtual ~ITraceBoxView() = default;
    // The box's own length, a line break counted as two characters.
    virtual std::size_t ShownLength(int boxId) = 0;
    // Puts trace text as written (maybe none) at the box's end; caretToEnd:
    // the caret to the end, scrolled into view.
    virtual void PutAtEnd(int boxId, const std::string& trace, bool caretToEnd) = 0;
    virtual void EmptyBox(int boxId) = 0;
    virtual bool PageShown() const = 0;
    // A one-shot timer whose end calls CTraceBoxes::Flush.
    virtual void StartFlushTimer(int ms) = 0;
    virtual void StopFlushTimer() = 0;
};

class CTraceBoxes {
  public:
    static constexpr std::array<int, 4> kBoxIds = {kSentHexBox, kSentAsciiBox, kRecvHexBox,
                                                   kRecvAsciiBox};
    static constexpr const char* kFollowAll = "all";

    explicit CTraceBoxes(ITraceBoxView& view) : view_(view) {}

    // 0..3 for the four trace boxes, else -1.
    static int BoxIndex(int boxId);

    // The trace's calls (IMonitorView). What waits counts one character a
    // byte, as the box will count it: a line break two, a lone CR or LF (shown
    // as its picture) one.
    std::size_t BoxLength(int boxId);
    void BoxClear(int boxId);
    void BoxCaretToEnd(int boxId);
    void BoxAppend(int boxId, const std::string& text);
    void SetTraceSource(const std::string& gatewayId) { source_ = gatewayId; }
    // Whether an entry of that gateway would be seen: the page is shown and
    // follows every gateway or this one. The trace builds its text only then.
    bool ShowsTrace(const std::string& gatewayId) const {
        return view_.PageShown() && (followed_.empty() || followed_ == gatewayId);
    }

    // What waits goes into the boxes now.
    void Flush();
    std::size_t Waiting(int boxId) const;

    // The boxes show one gateway's traffic only ("" = all, as designed); a
    // change empties them. false when it was followed already.
    bool Follow(const std::string& gatewayId);
    const std::string& Followed() const { return followed_; }

    // Pause: the boxes stand still to be read, and the trace goes on
    // collecting what they would show (the emptying rule included, counted
    // as if shown); going on puts it all in.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Clear: the four boxes empty now, what waits too.
    void ClearAll();

  private:
    struct Pending {
        std::string bytes;  // appended, not yet in the box: trace text as written
        bool caretToEnd = false;
        bool emptied = false;  // emptied while paused: the box's text is gone
    };
    void FlushBox(int boxId);
    void Empty(int boxId);
    void ScheduleFlush();
    // Another gateway's entry while one is followed: not shown.
    bool Unfollowed() const { return !followed_.empty() && source_ != followed_; }

    ITraceBoxView& view_;
    std::array<Pending, 4> pending_;
    bool flushScheduled_ = false;
    std::string followed_;
    std::string source_;
    bool paused_ = false;
};

// Save: the four boxes' text (as the trace wrote it) in one file, each under
// its heading, CR LF line ends.
std::string TraceFileText(const std::array<std::string, 4>& boxes);

// The Follow choice's items: "all", then each gateway once in order of ID,
// as many as the RTU list keeps (the oldest entry after "all" goes, but not
// the one chosen).
class CFollowChoices {
  public:
    CFollowChoices() : items_{CTraceBoxes::kFollowAll} {}
    // What a gateway's arrival changes: an item inserted at insertAt (-1 none),
    // then the items at dropAt removed, in turn.
    struct Edit {
        int insertAt = -1;
        std::vector<int> dropAt;
    };
    Edit Add(const std::string& gatewayId, int chosen);
    const std::vector<std::string>& Items() const { return items_; }
    // The item of a gateway, 0 ("all") for "" and -1 for one not listed.
    int IndexOf(const std::string& gatewayId) const;

  private:
    std::vector<std::string> items_;
};

}  // namespace stowline
