#include "window_rules/notices.h"

namespace stowline {

bool CFullTableNotice::TableFull() {
    const bool news = !full_;
    full_ = true;
    return news;
}

void CFullTableNotice::Look(int activeCount, int slotCount) {
    if (activeCount < slotCount) {
        full_ = false;
    }
}

bool CFileErrorEpisode::InEpisode(std::int64_t nowMs) const {
    return inEpisode_ && nowMs - lastMs_ < kQuietMs;
}

CFileErrorEpisode::Box CFileErrorEpisode::Add(const std::string& path, const std::string& reason,
                                              std::int64_t nowMs, bool boxOpen) {
    const std::string failure = path + ": " + reason;
    const bool going = InEpisode(nowMs);
    lastMs_ = nowMs;
    if (!going) {
        inEpisode_ = true;
        first_ = failure;
        last_.clear();
        more_ = 0;
        return Box::kOpen;
    }
    ++more_;
    last_ = failure;
    return boxOpen ? Box::kUpdate : Box::kNone;
}

std::string CFileErrorEpisode::Text() const {
    std::string text = first_;
    if (more_ > 0) {
        text += "\n\n\u2026 and " + std::to_string(more_) + " more failure" +
                (more_ == 1 ? "" : "s") + "; last: " + last_;
    }
    return text;
}

}  // namespace stowline
