#pragma once
// One gateway connection's byte stream cut into frames. Each receive's bytes
// are appended; Next then hands out, in stream order, whole frames and the
// bytes that belong to no frame, and returns false while the rest waits for
// more bytes (fewer than 256 are kept). At the stream's start and right behind
// a frame, with or without its EOF byte, a frame is judged as the receiver
// always judges one: LEN read as a number, the checksum right, SOF and EOF
// never compared. Behind bytes that made no frame, a frame must also carry a
// LEN of four characters, blanks then digits, of at most 235. Where frames
// could begin at several places, the one whose checksum comes first in the
// stream is taken, and one judged as the receiver does is never displaced by
// one begun inside it, so what is found does not depend on where the stream
// was cut. A whole frame with a wrong checksum is handed out as such at the
// stream's start, and right behind a frame when its LEN has the four-character
// form and no frame begins inside it; at the start, a LEN beyond 235 makes a
// bad frame of the 19 header bytes. Pure: no I/O, no clock.
#include <cstddef>
#include <string>
#include <string_view>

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
        bool first = false;  // the stream's first piece
    };

    // The most bytes looked at for one decision: one receive area.
    static constexpr std::size_t kWindow = 256;

    void Append(std::string_view bytes);
    // The next piece that the bytes so far decide; false when none is.
    bool Next(Piece& piece);
    // The stream has ended: the pieces that its bytes make when no more
    // come, one a call; false when none is left, and the framer starts over.
    bool Finish(Piece& piece);
    // Bytes kept for the next receive.
    std::size_t KeptByteCount() const { return buffer_.size() - consumed_; }

  private:
    enum class Mode { kStart, kAfterFrame, kOutOfStep };
    // A frame decided behind bytes of no frame, handed out on the next call.
    struct Queued {
        Kind kind;
        std::size_t length;
        Mode next;
    };

    void Compact();
    Piece Emit(Kind kind, std::size_t start, std::size_t end, Mode next);
    Piece EmitNoFrame(std::size_t end, Mode next);
    // The pieces for a frame at start..end: bytes of no frame first, if any.
    Piece EmitFrameAt(Kind kind, std::size_t start, std::size_t end, Mode next);

    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of buffer_ handed out, dropped on the next call
    std::size_t shown_ = 0;     // kept bytes that went out as the EOF of the last frame
    Mode mode_ = Mode::kStart;
    bool queued_ = false;
    Queued queuedFrame_{};
    bool ended_ = false;      // Finish: no more bytes will come
    bool handedOut_ = false;  // a piece of this stream has gone out
};

}  // namespace stowline
