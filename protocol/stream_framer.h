#pragma once
// One gateway connection's byte stream cut into frames. Each receive's bytes
// are appended; Next hands out, in stream order, whole frames and the bytes of
// no frame, and returns false while the rest waits for more bytes (at most
// 256 are kept: a receive area, or 255 and the last frame's EOF byte). Pure:
// no I/O, no clock; the caller says when the quiet time has come (Settle).
//
// A frame is judged as the receiver judges one: SOF and EOF any byte, LEN
// read as a number, no zero byte before its checksum, at most 236 body bytes;
// valid when its checksum is right. A LEN of digit form is blanks then
// digits; any other is lax. In step is at the stream's start, and right
// behind a frame: at its EOF byte, or behind it. The rules, each one step of
// Decide, tried in this order; the first that decides, decides:
//   In step
//   1. A valid frame with a LEN of digit form is taken: nothing begun inside
//      displaces it.
//   2. A frame still waiting for bytes with a LEN of digit form (or before its
//      LEN has come) is waited for; at the quiet time it gives way to a valid
//      frame with such a LEN begun inside it, or to a receive begun inside it
//      that is a valid frame on its own.
//   3. A valid frame with a lax LEN is taken, unless a valid frame with a LEN
//      of digit form begun inside it ends first.
//   4. A whole frame with a wrong checksum is a bad frame: at the start any
//      (and a header whose LEN cannot fit, its 19 bytes), behind a frame one
//      with a LEN of digit form; a negative LEN that begins a receive makes
//      that receive one, up to a zero byte or a valid frame behind its header.
//      A valid frame with a LEN of digit form begun inside it, or a receive
//      begun inside it that is a valid frame on its own, takes its place, and
//      it waits for one until the quiet time; at the start one that is no
//      real frame is followed out of step. At the quiet time, when a frame
//      begun inside it still comes with a header as gateways write one (so
//      far: the start byte, a known command, digit counters), its bytes
//      before that frame are bytes of no frame instead, out of step.
//   5. A valid frame with a LEN of digit form begun behind these places is
//      taken. Frames in step that still wait with a lax LEN only wait until
//      the quiet time; else the framer goes out of step.
//   Out of step
//   6. Of frames with a LEN of digit form the one whose checksum comes first
//      is taken, before a receive's own frame if it begins before that ends.
//   7. A receive judged on its own, as the receiver judges one, is a frame
//      once no frame with a LEN of digit form can begin inside it (or the
//      kept bytes leave no room to wait for one), or at the quiet time; a
//      bad one that would take the start of a frame still coming with a
//      header as gateways write one is not, then: the next valid one is.
//   8. Bytes before the first place that can still begin a frame are bytes of
//      no frame.
//   Always
//   9. A kept byte is never joined to a later receive that begins with the
//      start byte 0x0B and holds a header of its own to make a header that
//      neither holds: a frame begun before that receive whose header would
//      reach into it is none.
// So every valid frame with a LEN of digit form that overlaps no valid frame
// begun before it, and every valid frame with a lax LEN that begins in step
// or begins a receive, is handed out exactly once, however the stream is cut
// and paused; out of step a frame nested in another's body is taken for it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame_codec.h"

namespace stowline {

class CStreamFramer {
  public:
    enum class Kind { kFrame, kBadFrame, kNoFrame };
    struct Piece {
        Kind kind = Kind::kNoFrame;
        // SOF through CHECKSUM, and the EOF byte when it had come; or the
        // bytes of no frame. Valid until the next call on the framer.
        std::string_view bytes;
        // Leading bytes of a frame that were handed out already as the EOF
        // byte of the frame before it (0 or 1).
        std::size_t shownBefore = 0;
    };

    // The most bytes looked at for one decision: one receive area.
    static constexpr std::size_t kWindow = kReceiveLimit;

    void Append(std::string_view bytes);
    // The next piece that the bytes so far decide; false when none is.
    bool Next(Piece& piece);
    // The stream has ended: the pieces that its bytes make when no more
    // come, one a call; false when none is left, and the framer starts over.
    bool Finish(Piece& piece);
    // No more bytes have come for a while: what waits only for a frame that
    // might begin inside it is handed out as it stands, one piece a call;
    // frames that still lack bytes keep waiting.
    bool Settle(Piece& piece);
    // The last Next left something that Settle would hand out.
    bool Unsettled() const { return unsettled_; }
    // Frames too long for one receive area seen since the last call (a header
    // with a LEN of digit form, where a frame can begin in step, or behind
    // other bytes with the start byte 0x0B), and the length, EOF included,
    // that the last of them states.
    struct Oversized {
        std::size_t count = 0;
        std::size_t length = 0;
    };
    Oversized TakeOversized() {
        const Oversized o{oversizedCount_, oversizedLength_};
        oversizedCount_ = 0;
        return o;
    }
    // Bytes kept for the next receive.
    std::size_t KeptByteCount() const { return buffer_.size() - consumed_; }

  private:
    enum class Mode { kStart, kAfterFrame, kOutOfStep };
    // Which byte behind a frame's checksum goes with it as its EOF.
    enum class Eof { kNone, kInStep, kSameReceive };
    // A frame decided behind bytes of no frame, handed out on the next call.
    struct Queued {
        Kind kind;
        std::size_t length;
        Mode next;
        Eof eof;
    };
    // A frame judged within the receive that begins at `start`.
    struct ReceiveFrame {
        std::size_t start;
        std::size_t end;  // one past its checksum
        Kind kind;
    };

    void Compact();
    Piece Emit(Kind kind, std::size_t start, std::size_t end, Mode next, Eof eof);
    Piece EmitNoFrame(std::size_t end, Mode next);
    // Notes a frame too long among the places judged in step, or at `at` (see
    // TakeOversized).
    void NoteOversizedInStep(const void* judgedPlaces, std::size_t places, std::string_view w);
    void NoteOversized(std::size_t at, std::size_t length);
    // The pieces for a frame at start..end: bytes of no frame first, if any.
    Piece EmitFrameAt(Kind kind, std::size_t start, std::size_t end, Mode next,
                      Eof eof = Eof::kInStep);
    // One look at the kept bytes (defined beside the rules), what a rule's
    // step came to, and rule 4's choice of a bad frame in step.
    struct Look;
    enum class Step { kHanded, kWaits, kUndecided };
    struct BadInStep {
        std::size_t at = static_cast<std::size_t>(-1);  // none
        std::size_t end = 0;
        bool overLong = false;
        bool negative = false;
    };
    // The rules of the list above, one step each; Decide tries them in order.
    bool Decide(Piece& piece);
    Step DecideOutOfStep(Look& look, Piece& piece);
    void JudgeInStep(Look& look);
    Step TakeDigitFormFrame(Look& look, Piece& piece);
    Step WaitForFrameInStep(Look& look, Piece& piece);
    Step TakeLaxFrame(Look& look, Piece& piece);
    BadInStep ChooseBadFrame(const Look& look) const;
    Step TakeBadFrame(Look& look, Piece& piece);
    Step TakeFrameBehind(Look& look, Piece& piece);
    Step WaitForLaxFrame(Look& look, Piece& piece);
    // One past the last byte of the receive that holds `at`.
    std::size_t ReceiveEnd(std::size_t at) const;
    // The first receive beginning in [from, limit), not before shown_, whose bytes alone make a
    // whole frame, valid or not (or valid only); start is kNone when there is none.
    ReceiveFrame FirstReceiveFrame(std::size_t from, std::size_t limit,
                                   bool validOnly = false) const;

    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of buffer_ handed out, dropped on the next call
    std::size_t shown_ = 0;     // kept bytes that went out as the EOF of the last frame
    Mode mode_ = Mode::kStart;
    bool queued_ = false;
    Queued queuedFrame_{};
    // Where each kept receive begins, in buffer_, in order.
    std::vector<std::size_t> receiveStarts_;
    // Of them, those that begin with the start byte behind kept bytes.
    std::vector<std::size_t> joins_;
    bool ended_ = false;     // Finish: no more bytes will come
    bool settling_ = false;  // Settle: frames begun inside bytes that wait are not waited for
    bool unsettled_ = false;
    // See TakeOversized; places before oversizedFrom_ (counted from the
    // stream's first byte, base_ being where buffer_ begins) were told.
    std::size_t oversizedCount_ = 0;
    std::size_t oversizedLength_ = 0;
    std::size_t oversizedFrom_ = 0;
    std::size_t base_ = 0;
    std::size_t OversizedFrom() const {
        return oversizedFrom_ > base_ ? oversizedFrom_ - base_ : 0;
    }
};

}  // namespace stowline
