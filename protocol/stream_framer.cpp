#include "protocol/stream_framer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "protocol/frame_codec.h"

namespace stowline {
namespace {

constexpr std::size_t kHeader = kInboundHeaderSize;  // SOF .. LEN
constexpr std::size_t kLenAt = 15;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The start byte gateways write; a receive that begins with it begins a frame.
constexpr char kSof = '\x0B';

enum class Verdict { kPending, kValid, kBad, kOverLong, kNegative, kDead };

struct Judged {
    Verdict verdict = Verdict::kPending;
    std::size_t end = 0;    // one past the checksum, counted from the frame's first byte
    bool lenKnown = false;  // all four LEN characters have come
    bool lenForm = false;   // LEN is blanks then digits
};

// LEN as gateways write it: four characters, blanks then at least one digit.
bool LenHasDigitForm(const char* len) {
    std::size_t i = 0;
    while (i < 4 && len[i] == ' ') {
        ++i;
    }
    if (i == 4) {
        return false;
    }
    for (; i < 4; ++i) {
        if (len[i] < '0' || len[i] > '9') {
            return false;
        }
    }
    return true;
}

bool HasZero(const char* bytes, std::size_t count) {
    return count > 0 && std::memchr(bytes, 0, count) != nullptr;
}

// A frame that begins at the first byte of w, judged as the receiver judges
// one, as far as w shows it; when the stream has ended, one that still waits
// for bytes is none. A zero byte ends a frame's text, so none may come before
// the checksum.
Judged Judge(std::string_view w, bool ended) {
    Judged j;
    const Verdict waiting = ended ? Verdict::kDead : Verdict::kPending;
    if (HasZero(w.data(), std::min(w.size(), kHeader))) {
        j.verdict = Verdict::kDead;
        return j;
    }
    if (w.size() < kHeader) {
        j.verdict = waiting;
        return j;
    }
    j.lenKnown = true;
    j.lenForm = LenHasDigitForm(w.data() + kLenAt);
    const std::int64_t n = ParseDecimal(w.substr(kLenAt, 4));
    if (n < 0) {
        j.verdict = Verdict::kNegative;  // no length: where it ends is not its own to say
        return j;
    }
    if (n > kMaxInboundBody) {
        j.verdict = Verdict::kOverLong;
        j.end = kHeader;
        return j;
    }
    j.end = kHeader + 1 + static_cast<std::size_t>(n);
    if (HasZero(w.data() + kHeader, std::min(w.size(), j.end - 1) - kHeader)) {
        j.verdict = Verdict::kDead;
        return j;
    }
    if (w.size() < j.end) {
        j.verdict = waiting;
        return j;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.data());
    j.verdict =
        bytes[j.end - 1] == FrameChecksum(bytes + 1, j.end - 2) ? Verdict::kValid : Verdict::kBad;
    return j;
}

struct Search {
    std::size_t start = kNone;  // the frame whose checksum comes first
    std::size_t end = 0;
    std::size_t firstPending = kNone;  // the first place still waiting for bytes
    // The first place (from Oversized on) where a frame begun with the start
    // byte states more bytes than one receive area, and its length.
    std::size_t overLongAt = kNone;
    std::size_t overLongLength = 0;
};

// The first place where a frame that might take the place of others still
// waits for bytes; settling, none is waited for.
std::size_t WaitingFrom(const Search& s, bool settling) {
    return settling ? kNone : s.firstPending;
}

// A frame begun at q whose header would take bytes of a later receive that
// begins a frame of its own (at one of `joins`) is none: a kept byte is never
// joined to such a receive to make a header that neither holds.
bool HeaderCrossesJoin(const std::vector<std::size_t>& joins, std::size_t q) {
    const auto next = std::upper_bound(joins.begin(), joins.end(), q);
    return next != joins.end() && *next < q + kHeader;
}

// Every place from `from` on where a frame with a LEN of digit form may
// begin. Running sums and the next zero byte make each place cost the same.
Search SearchOutOfStep(std::string_view w, std::size_t from, bool ended,
                       const std::vector<std::size_t>& joins, std::size_t oversizedFrom) {
    const std::size_t size = w.size();
    // A window may hold one byte more than a receive area: the last frame's EOF.
    std::uint8_t sum[CStreamFramer::kWindow + 2];
    std::size_t nextZero[CStreamFramer::kWindow + 2];
    sum[0] = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum[i + 1] = static_cast<std::uint8_t>(sum[i] + static_cast<std::uint8_t>(w[i]));
    }
    nextZero[size] = size;
    for (std::size_t i = size; i-- > 0;) {
        nextZero[i] = w[i] == '\0' ? i : nextZero[i + 1];
    }
    Search s;
    for (std::size_t q = from; q < size; ++q) {
        const std::size_t have = size - q;
        const std::size_t zero = nextZero[q] - q;  // == have when there is none
        if (zero < std::min(have, kHeader) || HeaderCrossesJoin(joins, q)) {
            continue;
        }
        if (have < kHeader) {
            s.firstPending = ended ? s.firstPending : std::min(s.firstPending, q);
            continue;
        }
        const char* len = w.data() + q + kLenAt;
        if (!LenHasDigitForm(len)) {
            continue;
        }
        const auto n = static_cast<std::size_t>(ParseDecimal(std::string_view(len, 4)));
        if (n > static_cast<std::size_t>(kMaxInboundBody)) {
            if (w[q] == kSof && q >= oversizedFrom && s.overLongAt == kNone) {
                s.overLongAt = q;
                s.overLongLength = kHeader + 2 + n;
            }
            continue;
        }
        const std::size_t end = kHeader + 1 + n;
        if (zero < std::min(have, end - 1)) {
            continue;
        }
        if (have < end) {
            s.firstPending = ended ? s.firstPending : std::min(s.firstPending, q);
            continue;
        }
        const std::uint8_t want =
            ChecksumOfSum(static_cast<unsigned>(sum[q + end - 1] - sum[q + 1]));
        if (static_cast<std::uint8_t>(w[q + end - 1]) == want &&
            (s.start == kNone || q + end < s.end)) {
            s.start = q;
            s.end = q + end;
        }
    }
    return s;
}

}  // namespace

void CStreamFramer::Append(std::string_view bytes) {
    Compact();
    if (!bytes.empty() && bytes.front() == kSof && !buffer_.empty()) {
        joins_.push_back(buffer_.size());
    }
    receiveStarts_.push_back(buffer_.size());
    buffer_.append(bytes);
}

void CStreamFramer::Compact() {
    if (consumed_ == 0) {
        return;
    }
    buffer_.erase(0, consumed_);
    base_ += consumed_;
    std::size_t kept = 0;
    for (const std::size_t at : receiveStarts_) {
        if (at >= consumed_) {
            receiveStarts_[kept++] = at - consumed_;
        }
    }
    receiveStarts_.resize(kept);
    kept = 0;
    for (const std::size_t at : joins_) {
        if (at >= consumed_) {
            joins_[kept++] = at - consumed_;
        }
    }
    joins_.resize(kept);
    consumed_ = 0;
}

std::size_t CStreamFramer::ReceiveEnd(std::size_t at) const {
    const auto next = std::upper_bound(receiveStarts_.begin(), receiveStarts_.end(), at);
    return next == receiveStarts_.end() ? buffer_.size() : *next;
}

CStreamFramer::ReceiveFrame CStreamFramer::FirstReceiveFrame(std::size_t from,
                                                             std::size_t limit) const {
    for (const std::size_t at : receiveStarts_) {
        if (at < from || at < shown_) {
            continue;
        }
        if (at >= limit) {
            break;
        }
        const std::string_view bytes = std::string_view(buffer_).substr(at, ReceiveEnd(at) - at);
        const Judged j = Judge(bytes, true);
        if (j.verdict == Verdict::kValid || j.verdict == Verdict::kBad) {
            return {at, at + j.end, j.verdict == Verdict::kValid ? Kind::kFrame : Kind::kBadFrame};
        }
    }
    return {kNone, 0, Kind::kNoFrame};
}

void CStreamFramer::NoteOversizedInStep(const void* judgedPlaces, std::size_t places,
                                        std::string_view w) {
    const auto* in = static_cast<const Judged*>(judgedPlaces);
    // Of a header at the EOF byte and one behind it the shorter is the
    // frame's: the other reads its LEN one byte off.
    std::size_t at = kNone;
    std::size_t length = 0;
    for (std::size_t k = 0; k < places; ++k) {
        if (in[k].verdict == Verdict::kOverLong && in[k].lenForm) {
            const std::size_t stated =
                kHeader + 2 + static_cast<std::size_t>(ParseDecimal(w.substr(k + kLenAt, 4)));
            if (at == kNone || stated < length) {
                at = k;
                length = stated;
            }
        }
    }
    NoteOversized(at, length);
}

void CStreamFramer::NoteOversized(std::size_t at, std::size_t length) {
    // Once for each place, however often it is judged again.
    if (at != kNone && base_ + at >= oversizedFrom_) {
        ++oversizedCount_;
        oversizedLength_ = length;
        oversizedFrom_ = base_ + at + 1;
    }
}

CStreamFramer::Piece CStreamFramer::Emit(Kind kind, std::size_t start, std::size_t end, Mode next,
                                         Eof eofRule) {
    // In step, the byte behind the checksum goes with the frame as its EOF
    // when it is the last byte so far or cannot begin a frame; while it still
    // might, it waits for the next frame to tell. A frame judged within its
    // receive takes the receive's next byte. Either way the byte stays kept,
    // as it may yet be the SOF of the next frame of a gateway that sends no EOF.
    bool eof = false;
    if (eofRule == Eof::kInStep && end < buffer_.size()) {
        const std::string_view rest = std::string_view(buffer_).substr(end, kWindow);
        const Verdict v = Judge(rest, ended_).verdict;
        eof = rest.size() == 1 || (v != Verdict::kPending && v != Verdict::kValid);
    } else if (eofRule == Eof::kSameReceive) {
        eof = end < ReceiveEnd(start);
    }
    // A zero checksum ends the frame's text: a byte behind it would not be shown.
    eof = eof && buffer_[end - 1] != '\0';
    Piece piece;
    piece.kind = kind;
    piece.bytes = std::string_view(buffer_).substr(start, end - start + (eof ? 1 : 0));
    piece.shownBefore = start < shown_ ? shown_ - start : 0;
    consumed_ = end;
    shown_ = eof ? 1 : 0;
    mode_ = next;
    return piece;
}

CStreamFramer::Piece CStreamFramer::EmitNoFrame(std::size_t end, Mode next) {
    Piece piece;
    piece.kind = Kind::kNoFrame;
    piece.bytes = std::string_view(buffer_).substr(shown_, end - shown_);
    consumed_ = end;
    shown_ = 0;
    mode_ = next;
    return piece;
}

CStreamFramer::Piece CStreamFramer::EmitFrameAt(Kind kind, std::size_t start, std::size_t end,
                                                Mode next, Eof eof) {
    if (start > shown_) {
        queued_ = true;
        queuedFrame_ = Queued{kind, end - start, next, eof};
        return EmitNoFrame(start, next);
    }
    return Emit(kind, start, end, next, eof);
}

bool CStreamFramer::Next(Piece& piece) {
    Compact();
    unsettled_ = false;
    if (queued_) {
        queued_ = false;
        piece =
            Emit(queuedFrame_.kind, 0, queuedFrame_.length, queuedFrame_.next, queuedFrame_.eof);
        return true;
    }
    return Decide(piece);
}

bool CStreamFramer::Settle(Piece& piece) {
    settling_ = true;
    const bool got = Next(piece);
    settling_ = false;
    if (!got) {
        unsettled_ = false;  // nothing more to hand out until more bytes come
    }
    return got;
}

bool CStreamFramer::Decide(Piece& piece) {
    for (;;) {
        // A frame begun behind the last frame's EOF byte, shown or not yet,
        // may need a whole receive area after it.
        const std::size_t window = kWindow + (mode_ == Mode::kAfterFrame ? 1 : shown_);
        const std::string_view w =
            std::string_view(buffer_).substr(0, std::min(buffer_.size(), window));
        if (mode_ == Mode::kOutOfStep) {
            const Search s = SearchOutOfStep(w, 0, ended_, joins_, OversizedFrom());
            NoteOversized(s.overLongAt, s.overLongLength);
            const ReceiveFrame r = FirstReceiveFrame(0, w.size());
            // A frame with a LEN of digit form that begins before a receive's
            // own frame ends comes first.
            if (s.start != kNone && (r.start == kNone || s.start < r.end)) {
                piece = EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame);
                return true;
            }
            std::size_t dead = s.firstPending == kNone ? w.size() : s.firstPending;
            if (r.start != kNone) {
                // Taken once no frame with such a LEN can begin inside it; the
                // bytes stay out of step, as if it had been bytes of no frame.
                const std::size_t wait = WaitingFrom(s, settling_);
                if ((wait == kNone || wait >= r.end) && r.end <= w.size()) {
                    piece =
                        EmitFrameAt(r.kind, r.start, r.end, Mode::kOutOfStep, Eof::kSameReceive);
                    return true;
                }
                unsettled_ = true;
                if (w.size() < window) {
                    dead = std::min(dead, r.start);
                }
            }
            if (dead > shown_) {
                piece = EmitNoFrame(dead, Mode::kOutOfStep);
                return true;
            }
            return false;
        }

        // In step a frame begins at 0; behind a frame, without an EOF byte,
        // or at 1, behind one.
        const bool start = mode_ == Mode::kStart;
        const std::size_t places = start ? 1 : 2;
        Judged in[2];
        for (std::size_t k = 0; k < places; ++k) {
            in[k] = HeaderCrossesJoin(joins_, k) ? Judged{Verdict::kDead}
                                                 : Judge(w.substr(std::min(k, w.size())), ended_);
        }
        NoteOversizedInStep(in, places, w);
        // The valid one whose checksum comes first; on a tie, behind the EOF byte.
        std::size_t at = kNone;
        std::size_t end = 0;
        for (std::size_t k = places; k-- > 0;) {
            if (in[k].verdict == Verdict::kValid && (at == kNone || k + in[k].end < end)) {
                at = k;
                end = k + in[k].end;
            }
        }
        // A LEN of digit form marks a real frame: nothing begun inside displaces it.
        if (at != kNone && in[at].lenForm) {
            piece = EmitFrameAt(Kind::kFrame, at, end, Mode::kAfterFrame);
            return true;
        }
        bool waiting = false;
        bool blocking = false;
        for (std::size_t k = 0; k < places; ++k) {
            if (in[k].verdict == Verdict::kPending) {
                waiting = true;
                blocking = blocking || !in[k].lenKnown || in[k].lenForm;
            }
        }
        const Search s = SearchOutOfStep(w, places, ended_, joins_, OversizedFrom());
        NoteOversized(s.overLongAt, s.overLongLength);
        if (at == kNone && blocking) {
            // Bytes that have waited the quiet time for the rest of a frame
            // give way to a valid frame begun inside them.
            if (s.start == kNone) {
                return false;
            }
            if (!settling_) {
                unsettled_ = true;
                return false;
            }
            piece = EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame);
            return true;
        }
        if (at != kNone) {
            const bool inside = s.start != kNone && s.end < end;
            piece = inside ? EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame)
                           : EmitFrameAt(Kind::kFrame, at, end, Mode::kAfterFrame);
            return true;
        }
        // A whole frame with a wrong checksum: the first frame always, as
        // designed, and at the start also a header whose LEN cannot fit;
        // behind a frame one that has a LEN of digit form. A frame with a
        // negative LEN that begins a receive is that receive, as designed, up
        // to a zero byte or a valid frame behind its header: its header line
        // is shown and it is dropped.
        bool overLong = false;
        bool negative = false;
        if (start && in[0].verdict == Verdict::kOverLong) {
            at = 0;
            end = in[0].end;
            overLong = true;
        }
        for (std::size_t k = 0; at == kNone && k < places; ++k) {
            if (in[k].verdict == Verdict::kNegative &&
                std::binary_search(receiveStarts_.begin(), receiveStarts_.end(), k)) {
                const std::size_t limit = std::min(ReceiveEnd(k), w.size());
                const std::size_t zero = w.find('\0', k);
                at = k;
                end = zero < limit ? zero : limit;
                if (s.start != kNone && s.start >= k + kHeader && s.start < end) {
                    end = s.start;
                }
                negative = true;
            }
        }
        for (std::size_t k = places; at == kNone && k-- > 0;) {
            if (in[k].verdict == Verdict::kBad && (start || in[k].lenForm)) {
                at = k;
                end = k + in[k].end;
            }
        }
        if (at != kNone) {
            // A valid frame begun inside it takes its place, whenever it is whole.
            if (s.start != kNone && s.start < end) {
                piece = EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame);
                return true;
            }
            // Opening bytes that are no real frame are followed out of step;
            // a receive begun inside them may then take their place too.
            const bool real = !overLong && !negative && in[at].lenForm;
            const Mode next = start && !real ? Mode::kOutOfStep : Mode::kAfterFrame;
            const std::size_t wait = WaitingFrom(s, settling_);
            std::size_t hold = end;
            if (next == Mode::kOutOfStep) {
                const ReceiveFrame r = FirstReceiveFrame(1, std::min(end, w.size()));
                if (r.start != kNone && r.kind == Kind::kFrame &&
                    (s.start == kNone || s.start >= r.end)) {
                    if ((wait == kNone || wait >= r.end) && r.end <= w.size()) {
                        piece = EmitFrameAt(Kind::kFrame, r.start, r.end, Mode::kOutOfStep,
                                            Eof::kSameReceive);
                        return true;
                    }
                    hold = r.end;
                }
            }
            if (s.start != kNone || wait == kNone || wait >= hold) {
                piece = EmitFrameAt(Kind::kBadFrame, at, end, next,
                                    overLong || negative ? Eof::kNone : Eof::kInStep);
                return true;
            }
            unsettled_ = true;
            if (w.size() < window) {
                return false;
            }
            // No room to wait longer: the bytes before that place made no frame.
            piece = EmitNoFrame(s.firstPending, Mode::kOutOfStep);
            return true;
        }
        if (s.start != kNone) {
            piece = EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame);
            return true;
        }
        if (waiting && blocking) {
            return false;
        }
        if (waiting && !settling_) {
            // Only frames with a LEN of no digit form still wait: the quiet
            // time gives them up, for what the bytes make out of step.
            unsettled_ = true;
            return false;
        }
        mode_ = Mode::kOutOfStep;
    }
}

bool CStreamFramer::Finish(Piece& piece) {
    ended_ = true;
    if (Next(piece)) {
        return true;
    }
    Compact();
    buffer_.clear();
    receiveStarts_.clear();
    joins_.clear();
    base_ = 0;
    oversizedFrom_ = 0;
    shown_ = 0;
    mode_ = Mode::kStart;
    queued_ = false;
    ended_ = false;
    unsettled_ = false;
    return false;
}

}  // namespace stowline
