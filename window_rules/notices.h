#pragma once
// The boxes that tell of a state rather than ask: none stops the operator,
// and none comes back while the state it tells of lasts.
#include <cstdint>
#include <string>

namespace stowline {

// "Overflow ListenSocket ": once each time the table becomes full. At full
// load connections come and go within milliseconds, and each refill is no
// news: the table counts as full until the window's look (once a second)
// finds a slot free.
class CFullTableNotice {
  public:
    // The server says the table is full: true when a box is to be shown.
    bool TableFull();
    // The window's look at the table.
    void Look(int activeCount, int slotCount);
    bool Full() const { return full_; }

  private:
    bool full_ = false;
};

// The recorder's error box: shown at the first failure of an episode, and
// while it is on screen the later failures are counted in it; after OK it
// stays away while the failures go on. An episode ends when the recording
// has gone kQuietMs without a failure, or when the operator acknowledges the
// errors; the next failure then opens a box again.
class CFileErrorEpisode {
  public:
    static constexpr std::int64_t kQuietMs = 60'000;
    enum class Box { kOpen, kUpdate, kNone };

    // A failure at nowMs (a steady clock); boxOpen: the episode's box is on screen.
    Box Add(const std::string& path, const std::string& reason, std::int64_t nowMs, bool boxOpen);
    // The box's text: the first failure, and how many followed with the last.
    std::string Text() const;
    void EndEpisode() { inEpisode_ = false; }
    bool InEpisode(std::int64_t nowMs) const;

  private:
    bool inEpisode_ = false;
    std::int64_t lastMs_ = 0;
    std::string first_, last_;
    std::uint64_t more_ = 0;
};

// The file errors the window counts (title, tab, totals): since the operator
// last acknowledged them. The metrics and the per-connection counts go on
// counting from the start.
class CFileErrorCount {
  public:
    std::uint64_t Shown(std::uint64_t total) const { return total > base_ ? total - base_ : 0; }
    void Acknowledge(std::uint64_t total) { base_ = total; }

  private:
    std::uint64_t base_ = 0;
};

}  // namespace stowline
