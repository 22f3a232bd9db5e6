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

}  // namespace

// The types a decision is made of, named in CStreamFramer::Look.
namespace framing {

enum class Verdict { kPending, kValid, kBad, kOverLong, kNegative, kDead };

struct Judged {
    Verdict verdict = Verdict::kPending;
    std::size_t end = 0;    // one past the checksum, counted from the frame's first byte
    bool lenKnown = false;  // all four LEN characters have come
    bool lenForm = false;   // LEN is blanks then digits
};

// Places out of step, from a search of the kept bytes.
struct Search {
    std::size_t start = kNone;  // the frame whose checksum comes first
    std::size_t end = 0;
    std::size_t firstPending = kNone;  // the first place still waiting for bytes
    // Of them, the first whose header (so far) is one as gateways write.
    std::size_t firstPendingHeader = kNone;
    // The first place (from Oversized on) where a frame begun with the start
    // byte states more bytes than one receive area, and its length.
    std::size_t overLongAt = kNone;
    std::size_t overLongLength = 0;
};

}  // namespace framing

namespace {

using framing::Judged;
using framing::Search;
using framing::Verdict;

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

// A header as gateways write one, for telling a frame too long from junk and a
// frame still coming from a place in junk: the start byte, a known command and
// digits in both counters, and no start byte inside (a header read from a byte
// before a frame's own start byte); of its first `have` bytes, as far as they go.
bool LooksLikeAGatewayHeader(const char* h, std::size_t have = kHeader) {
    constexpr std::size_t kCmdAt = 9;
    constexpr std::size_t kCountersAt = 10;
    constexpr std::size_t kCountersEnd = 15;
    const std::size_t n = std::min(have, kHeader);
    if (n == 0 || h[0] != kSof || std::memchr(h + 1, kSof, n - 1) != nullptr ||
        (n > kCmdAt && CommandName(static_cast<std::uint8_t>(h[kCmdAt])) == nullptr)) {
        return false;
    }
    for (std::size_t i = kCountersAt; i < std::min(n, kCountersEnd); ++i) {
        if (h[i] < '0' || h[i] > '9') {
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
            if (!ended && LooksLikeAGatewayHeader(w.data() + q, have)) {
                s.firstPendingHeader = std::min(s.firstPendingHeader, q);
            }
            continue;
        }
        const char* len = w.data() + q + kLenAt;
        if (!LenHasDigitForm(len)) {
            continue;
        }
        const auto n = static_cast<std::size_t>(ParseDecimal(std::string_view(len, 4)));
        if (n > static_cast<std::size_t>(kMaxInboundBody)) {
            if (q >= oversizedFrom && s.overLongAt == kNone &&
                LooksLikeAGatewayHeader(w.data() + q)) {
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
            if (!ended && LooksLikeAGatewayHeader(w.data() + q)) {
                s.firstPendingHeader = std::min(s.firstPendingHeader, q);
            }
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
    // A receive that begins with the start byte and holds a header of its own.
    if (bytes.size() >= kHeader && bytes.front() == kSof && !buffer_.empty()) {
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

CStreamFramer::ReceiveFrame CStreamFramer::FirstReceiveFrame(std::size_t from, std::size_t limit,
                                                             bool validOnly) const {
    for (const std::size_t at : receiveStarts_) {
        if (at < from || at < shown_) {
            continue;
        }
        if (at >= limit) {
            break;
        }
        const std::string_view bytes = std::string_view(buffer_).substr(at, ReceiveEnd(at) - at);
        const Judged j = Judge(bytes, true);
        if (j.verdict == Verdict::kValid || (j.verdict == Verdict::kBad && !validOnly)) {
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
        if ((in[k].verdict == Verdict::kBad && in[k].lenForm) ||
            in[k].verdict == Verdict::kPending) {
            return;  // a bad frame, or one still coming, explains the bytes better
        }
    }
    for (std::size_t k = 0; k < places; ++k) {
        if (in[k].verdict == Verdict::kOverLong && in[k].lenForm &&
            LooksLikeAGatewayHeader(w.data() + k)) {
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

// What one look at the kept bytes finds: the window of a decision, the
// places judged in step and the search behind them.
struct CStreamFramer::Look {
    std::string_view w;
    std::size_t window = 0;
    bool start = false;      // the stream's start: one place in step, at 0
    std::size_t places = 0;  // places judged in step: 0 and, behind a frame, 1
    framing::Judged in[2];
    framing::Search s;
    std::size_t valid = kNone;  // the valid place in step whose checksum comes first
    std::size_t validEnd = 0;
    bool waiting = false;   // a place in step still waits for bytes
    bool blocking = false;  // one of them has a LEN of digit form, or none yet
};

bool CStreamFramer::Decide(Piece& piece) {
    for (;;) {
        Look look;
        // A frame begun behind the last frame's EOF byte, shown or not yet,
        // may need a whole receive area after it.
        look.window = kWindow + (mode_ == Mode::kAfterFrame ? 1 : shown_);
        look.w = std::string_view(buffer_).substr(0, std::min(buffer_.size(), look.window));
        if (mode_ == Mode::kOutOfStep) {
            return DecideOutOfStep(look, piece) == Step::kHanded;
        }
        JudgeInStep(look);
        // The rules in step, in the order of the header's list; the first
        // that decides, decides.
        for (const auto rule :
             {&CStreamFramer::TakeDigitFormFrame, &CStreamFramer::WaitForFrameInStep,
              &CStreamFramer::TakeLaxFrame, &CStreamFramer::TakeBadFrame,
              &CStreamFramer::TakeFrameBehind, &CStreamFramer::WaitForLaxFrame}) {
            const Step step = (this->*rule)(look, piece);
            if (step != Step::kUndecided) {
                return step == Step::kHanded;
            }
        }
        mode_ = Mode::kOutOfStep;
    }
}

// Rules 6 to 8: out of step.
CStreamFramer::Step CStreamFramer::DecideOutOfStep(Look& look, Piece& piece) {
    const std::string_view w = look.w;
    const framing::Search s = SearchOutOfStep(w, 0, ended_, joins_, OversizedFrom());
    NoteOversized(s.overLongAt, s.overLongLength);
    ReceiveFrame r = FirstReceiveFrame(0, w.size());
    // At the quiet time a bad one that would take the start of a frame still
    // coming with a header as gateways write one gives way to the next valid
    // one: its bytes before that frame are bytes of no frame (rule 8). Chosen
    // before rule 6 looks, so that a frame with a LEN of digit form between
    // the two still comes first and is not handed out as those bytes.
    if (settling_ && r.start != kNone && r.kind != Kind::kFrame && s.firstPendingHeader < r.end) {
        r = FirstReceiveFrame(0, w.size(), true);
    }
    // 6. A frame with a LEN of digit form that begins before a receive's own
    // frame ends comes first.
    if (s.start != kNone && (r.start == kNone || s.start < r.end)) {
        piece = EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame);
        return Step::kHanded;
    }
    std::size_t dead = s.firstPending == kNone ? w.size() : s.firstPending;
    if (r.start != kNone) {
        // 7. A receive's own frame is taken once no frame with such a LEN can
        // begin inside it, or when there is no room to wait for one; the
        // bytes stay out of step, as if it had been bytes of no frame.
        const std::size_t wait = WaitingFrom(s, settling_);
        const bool full = w.size() >= look.window && r.kind == Kind::kFrame;
        if ((wait == kNone || wait >= r.end || full) && r.end <= w.size()) {
            piece = EmitFrameAt(r.kind, r.start, r.end, Mode::kOutOfStep, Eof::kSameReceive);
            return Step::kHanded;
        }
        unsettled_ = true;
        // The bytes before it go first while it waits, and when it needs
        // their room to be whole in the window.
        if (w.size() < look.window || r.end > w.size()) {
            dead = std::min(dead, r.start);
        }
    }
    // 8. Bytes before the first place that can still begin a frame are no frame.
    if (dead > shown_) {
        piece = EmitNoFrame(dead, Mode::kOutOfStep);
        return Step::kHanded;
    }
    return Step::kWaits;
}

void CStreamFramer::JudgeInStep(Look& look) {
    // In step a frame begins at 0; behind a frame, without an EOF byte, or at
    // 1, behind one. A header that would cross into a receive beginning with
    // the start byte is none (rule 9).
    look.start = mode_ == Mode::kStart;
    look.places = look.start ? 1 : 2;
    for (std::size_t k = 0; k < look.places; ++k) {
        look.in[k] = HeaderCrossesJoin(joins_, k)
                         ? framing::Judged{framing::Verdict::kDead}
                         : Judge(look.w.substr(std::min(k, look.w.size())), ended_);
    }
    // The valid one whose checksum comes first; on a tie, behind the EOF byte.
    for (std::size_t k = look.places; k-- > 0;) {
        const framing::Judged& j = look.in[k];
        if (j.verdict == framing::Verdict::kValid &&
            (look.valid == kNone || k + j.end < look.validEnd)) {
            look.valid = k;
            look.validEnd = k + j.end;
        }
    }
    for (std::size_t k = 0; k < look.places; ++k) {
        if (look.in[k].verdict == framing::Verdict::kPending) {
            look.waiting = true;
            look.blocking = look.blocking || !look.in[k].lenKnown || look.in[k].lenForm;
        }
    }
}

// 1. A valid frame in step with a LEN of digit form is a real frame: nothing
// begun inside displaces it.
CStreamFramer::Step CStreamFramer::TakeDigitFormFrame(Look& look, Piece& piece) {
    if (look.valid == kNone || !look.in[look.valid].lenForm) {
        return Step::kUndecided;
    }
    piece = EmitFrameAt(Kind::kFrame, look.valid, look.validEnd, Mode::kAfterFrame);
    return Step::kHanded;
}

// 2. A frame in step that still waits for bytes (its LEN of digit form, or not
// yet come) is waited for; at the quiet time it gives way to a valid frame
// begun inside it.
CStreamFramer::Step CStreamFramer::WaitForFrameInStep(Look& look, Piece& piece) {
    // The search behind the places in step, which the rules from here on use
    // (rule 1 takes the common frame without it).
    look.s = SearchOutOfStep(look.w, look.places, ended_, joins_, OversizedFrom());
    NoteOversized(look.s.overLongAt, look.s.overLongLength);
    if (look.valid != kNone || !look.blocking) {
        return Step::kUndecided;
    }
    // A receive begun inside that makes a valid frame on its own counts too.
    const ReceiveFrame r = look.s.start == kNone ? FirstReceiveFrame(1, look.w.size(), true)
                                                 : ReceiveFrame{kNone, 0, Kind::kNoFrame};
    const bool receiveFrame = r.start != kNone && r.kind == Kind::kFrame;
    if (look.s.start == kNone && !receiveFrame) {
        return Step::kWaits;
    }
    if (!settling_) {
        unsettled_ = true;
        return Step::kWaits;
    }
    piece = receiveFrame
                ? EmitFrameAt(Kind::kFrame, r.start, r.end, Mode::kOutOfStep, Eof::kSameReceive)
                : EmitFrameAt(Kind::kFrame, look.s.start, look.s.end, Mode::kAfterFrame);
    return Step::kHanded;
}

// 3. A valid frame in step with a lax LEN is taken, unless a frame with a LEN
// of digit form begun inside it ends first.
CStreamFramer::Step CStreamFramer::TakeLaxFrame(Look& look, Piece& piece) {
    if (look.valid == kNone) {
        return Step::kUndecided;
    }
    const framing::Search& s = look.s;
    const bool inside = s.start != kNone && s.end < look.validEnd;
    piece = inside ? EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame)
                   : EmitFrameAt(Kind::kFrame, look.valid, look.validEnd, Mode::kAfterFrame);
    return Step::kHanded;
}

// Rule 4's choice: a whole frame with a wrong checksum in step.
CStreamFramer::BadInStep CStreamFramer::ChooseBadFrame(const Look& look) const {
    BadInStep bad;
    // At the start a header whose LEN cannot fit is one, its 19 bytes.
    if (look.start && look.in[0].verdict == framing::Verdict::kOverLong) {
        return {0, look.in[0].end, true, false};
    }
    // A frame with a negative LEN that begins a receive is that receive, as
    // designed, up to a zero byte or a valid frame behind its header: its
    // header line is shown and it is dropped.
    for (std::size_t k = 0; k < look.places; ++k) {
        if (look.in[k].verdict == framing::Verdict::kNegative &&
            std::binary_search(receiveStarts_.begin(), receiveStarts_.end(), k)) {
            const std::size_t limit = std::min(ReceiveEnd(k), look.w.size());
            const std::size_t zero = look.w.find('\0', k);
            bad = {k, zero < limit ? zero : limit, false, true};
            if (look.s.start != kNone && look.s.start >= k + kHeader && look.s.start < bad.end) {
                bad.end = look.s.start;
            }
            return bad;
        }
    }
    // The first frame always, as designed; behind a frame one that has a LEN
    // of digit form.
    for (std::size_t k = look.places; k-- > 0;) {
        if (look.in[k].verdict == framing::Verdict::kBad && (look.start || look.in[k].lenForm)) {
            return {k, k + look.in[k].end, false, false};
        }
    }
    return bad;
}

// 4. A whole frame with a wrong checksum in step (rule 4's choice) is handed
// out as a bad frame once no valid frame can begin inside it; one that is no
// real frame (at the start) is followed out of step, where a receive's own
// frame begun inside it may take its place.
CStreamFramer::Step CStreamFramer::TakeBadFrame(Look& look, Piece& piece) {
    // No frame in step is valid or still coming: a header there too long for
    // one receive area is a frame too long (a real frame's header read one
    // byte off from its EOF byte often looks like one, and is none).
    NoteOversizedInStep(look.in, look.places, look.w);
    const BadInStep bad = ChooseBadFrame(look);
    if (bad.at == kNone) {
        return Step::kUndecided;
    }
    const framing::Search& s = look.s;
    // A valid frame begun inside it takes its place, whenever it is whole.
    if (s.start != kNone && s.start < bad.end) {
        piece = EmitFrameAt(Kind::kFrame, s.start, s.end, Mode::kAfterFrame);
        return Step::kHanded;
    }
    const bool real = !bad.overLong && !bad.negative && look.in[bad.at].lenForm;
    const Mode next = look.start && !real ? Mode::kOutOfStep : Mode::kAfterFrame;
    const std::size_t wait = WaitingFrom(s, settling_);
    // So does a receive begun inside it that is a valid frame on its own.
    std::size_t hold = bad.end;
    const ReceiveFrame r = FirstReceiveFrame(bad.at + 1, std::min(bad.end, look.w.size()), true);
    if (r.start != kNone && r.kind == Kind::kFrame && (s.start == kNone || s.start >= r.end)) {
        const bool full = look.w.size() >= look.window;  // no room to wait
        if ((wait == kNone || wait >= r.end || full) && r.end <= look.w.size()) {
            piece = EmitFrameAt(Kind::kFrame, r.start, r.end, Mode::kOutOfStep, Eof::kSameReceive);
            return Step::kHanded;
        }
        if (r.end > look.w.size() && r.start > shown_) {
            // It needs the room of the bytes before it, which make no frame.
            piece = EmitNoFrame(r.start, Mode::kOutOfStep);
            return Step::kHanded;
        }
        hold = r.end;
    }
    // At the quiet time its bytes before a frame begun inside it that still
    // comes with a header as gateways write one are bytes of no frame: handed
    // out as a bad frame, they would take that frame's start with them.
    if (settling_ && s.start == kNone && s.firstPendingHeader < bad.end &&
        s.firstPendingHeader > shown_) {
        piece = EmitNoFrame(s.firstPendingHeader, Mode::kOutOfStep);
        return Step::kHanded;
    }
    if (s.start != kNone || wait == kNone || wait >= hold) {
        piece = EmitFrameAt(Kind::kBadFrame, bad.at, bad.end, next,
                            bad.overLong || bad.negative ? Eof::kNone : Eof::kInStep);
        return Step::kHanded;
    }
    unsettled_ = true;
    if (look.w.size() < look.window) {
        return Step::kWaits;
    }
    // No room to wait longer: the bytes before that place made no frame.
    piece = EmitNoFrame(s.firstPending, Mode::kOutOfStep);
    return Step::kHanded;
}

// 5. Else a valid frame with a LEN of digit form begun behind the places in
// step is taken.
CStreamFramer::Step CStreamFramer::TakeFrameBehind(Look& look, Piece& piece) {
    if (look.s.start == kNone) {
        return Step::kUndecided;
    }
    piece = EmitFrameAt(Kind::kFrame, look.s.start, look.s.end, Mode::kAfterFrame);
    return Step::kHanded;
}

// 2 and 9. Frames in step that still wait with a lax LEN only are waited for
// until the quiet time, which gives them up for what the bytes make out of
// step. Nothing waits: the framer goes out of step.
CStreamFramer::Step CStreamFramer::WaitForLaxFrame(Look& look, Piece& /*piece*/) {
    if (look.waiting && look.blocking) {
        return Step::kWaits;
    }
    if (look.waiting && !settling_) {
        unsettled_ = true;
        return Step::kWaits;
    }
    return Step::kUndecided;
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
