#pragma once
// The framer's promise as a property: a stream is built from gateway frames
// (LEN of digit form or lax, 0 to 236 body bytes, several IDs) and junk
// (random bytes, lone start bytes, header-like scraps, modem banners, negative
// LENs), cut at random points with quiet times between random receives, and
// played through the Debug page object. Then
//  - every frame with a LEN of digit form is recorded exactly once, and so is
//    every frame with a lax LEN that begins a receive (in step or behind
//    junk, a quiet time after it), unless a valid frame the junk made by
//    chance was recorded too (it may overlap one);
//  - nothing else valid is recorded unless the junk made it;
//  - a stream that opens with a frame registers that frame's ID;
//  - no frame too long is told where none was (unless random junk made one).
//
// Input: operations one after another, each a byte and its arguments.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/txrx_monitor.h"
#include "tests/common/frames.h"
#include "tests/fuzz/receive_harness.h"
#include "tests/protocol/fakes.h"

namespace stowline::testing {

namespace property {

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    unsigned Next() { return at_ < size_ ? data_[at_++] : 0u; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Built {
    std::string stream;
    std::vector<std::size_t> cuts;    // receive boundaries, ascending
    std::vector<std::size_t> quiets;  // a quiet time after the receive ending here
    std::vector<std::string> frames;  // SOF through CHECKSUM of the frames that must come
    std::string firstId;              // the ID of the frame that opens the stream, if one does
    bool randomBytes = false;         // random junk, which may hold a header too long by chance
};

// A body of letters (no digit can make a LEN inside it) of n bytes, unique
// by its sequence number.
inline std::string LetterBody(std::size_t n, unsigned seq) {
    std::string body = "1700000000\t7\t#1A#";
    for (unsigned s = seq; body.size() < 21; s /= 26) {
        body.push_back(static_cast<char>('a' + s % 26));
    }
    while (body.size() + 1 < n) {
        body.push_back('x');
    }
    body.push_back('\t');
    return body;
}

inline Built Build(Reader& in) {
    Built b;
    unsigned seq = 0;
    const auto cut = [&] {
        if (b.cuts.empty() || b.cuts.back() != b.stream.size()) {
            b.cuts.push_back(b.stream.size());
        }
    };
    while (in.More()) {
        const unsigned op = in.Next();
        const unsigned arg = in.Next();
        std::string id = "RTU0000";
        id.push_back(static_cast<char>('A' + arg % 6));
        const std::size_t n = 21 + (arg * 7u + in.Next()) % 216;  // 21 to 236 body bytes
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {  // a frame with a LEN of digit form
                const std::string body = LetterBody(n, ++seq);
                char len[8];
                std::snprintf(len, sizeof len, op % 3 == 0 ? " %03zu" : "%04zu", body.size());
                const std::string f = MakeFrame(id, 0x31, body, {.len = len});
                if (b.stream.empty()) {
                    b.firstId = id;
                }
                b.frames.push_back(f.substr(0, f.size() - 1));
                b.stream += f;
                break;
            }
            case 3: {  // a frame with a lax LEN, beginning a receive, a quiet time after it
                const std::string body = LetterBody(n, ++seq);
                char len[8];
                std::snprintf(len, sizeof len, arg % 2 == 0 ? "+%03zu" : "\t%03zu", body.size());
                const std::string f = MakeFrame(id, 0x31, body, {.len = len});
                cut();
                if (b.stream.empty()) {
                    b.firstId = id;
                }
                b.frames.push_back(f.substr(0, f.size() - 1));
                b.stream += f;
                cut();
                b.quiets.push_back(b.stream.size());
                break;
            }
            case 4:  // random bytes
                b.randomBytes = true;
                for (unsigned i = arg % 40; i > 0; --i) {
                    b.stream.push_back(static_cast<char>(in.Next()));
                }
                break;
            case 5:  // a lone start byte, in a receive of its own
                cut();
                b.stream.push_back('\x0B');
                cut();
                break;
            case 6: {  // scraps: a cut frame, a negative LEN, a modem's words
                static const char* const kBanners[] = {"\r\nCONNECT 9600\r\n", "+++ATH0\r\n",
                                                       "NO CARRIER\r\n", "AT+CIPSEND=64\r\n"};
                if (arg % 3 == 0) {
                    b.stream += MakeFrame(id, 0x31, "abc", {.len = "-003"});
                } else if (arg % 3 == 1) {
                    b.stream += MakeFrame(id, 0x31, LetterBody(n, 0)).substr(0, 1 + in.Next() % 30);
                } else {
                    b.stream += kBanners[in.Next() % 4];
                }
                break;
            }
            default:  // a receive ends here, or a quiet time comes after it
                cut();
                if (arg % 2 == 1) {
                    b.quiets.push_back(b.stream.size());
                }
                break;
        }
    }
    return b;
}

}  // namespace property

// Empty when the property holds for the stream the bytes build.
inline std::string CheckStreamProperty(const std::uint8_t* data, std::size_t size) {
    property::Reader in(data, size);
    const property::Built b = property::Build(in);
    if (b.stream.empty()) {
        return {};
    }
    ReceiveRunResult result;
    FakeMonitorView view;
    FakeGatewayLink link;
    detail::CheckingSink sink(view, result);
    FakeRecordingOptions options;
    CTxRxMonitorDlg monitor(view, link, sink, options);
    monitor.OnInitDialog();
    std::vector<std::size_t> ends = b.cuts;
    ends.push_back(b.stream.size());
    std::size_t at = 0;
    std::string registered;
    for (const std::size_t end : ends) {
        if (end <= at) {
            continue;
        }
        const std::string receive = b.stream.substr(at, end - at);
        if (std::getenv("STREAM_PROPERTY_DEBUG") != nullptr) {
            std::string shown;
            for (const char c : receive) {
                char hex[8];
                std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x",
                              static_cast<unsigned char>(c));
                shown += hex;
            }
            std::fprintf(
                stderr, "receive [%s]%s\n", shown.c_str(),
                std::find(b.quiets.begin(), b.quiets.end(), end) != b.quiets.end() ? " quiet" : "");
        }
        monitor.ProcessReceivedFrame(1, reinterpret_cast<const std::uint8_t*>(receive.data()),
                                     static_cast<int>(receive.size()));
        at = end;
        if (std::find(b.quiets.begin(), b.quiets.end(), end) != b.quiets.end() &&
            monitor.WaitsForQuiet(1)) {
            monitor.ConnectionQuiet(1);
        }
        if (registered.empty()) {
            registered = link.ids[1];
        }
    }
    monitor.ConnectionClosed(1);
    if (!result.problem.empty()) {
        return result.problem;
    }
    bool chance = false;
    for (const std::string& f : sink.frames) {
        chance = chance || std::find(b.frames.begin(), b.frames.end(), f) == b.frames.end();
    }
    for (const std::string& f : b.frames) {
        const auto times = std::count(sink.frames.begin(), sink.frames.end(), f);
        if (times > 1) {
            return "a frame was recorded " + std::to_string(times) + " times";
        }
        if (times == 0 && !chance) {
            return "a frame was lost: " + f.substr(0, 19);
        }
    }
    if (!b.randomBytes && !link.oversized.empty()) {
        return "a frame too long (" + std::to_string(link.oversized.front()) +
               " bytes) was told, and none was sent";
    }
    if (!b.firstId.empty() && !chance && registered != b.firstId) {
        return "registered as \"" + registered + "\", not as the first frame's " + b.firstId;
    }
    return {};
}

}  // namespace stowline::testing
