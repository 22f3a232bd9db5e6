#pragma once
// What goes to the broker: the topic of a gateway and the JSON payload of a
// run of its reading lines, read back from a day file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stowline::mqtt {

// A gateway ID (frame bytes, one character each) as one topic level: every
// byte outside printable ASCII and each of "%", "+", "#", "/" and "$" as "%"
// and two upper-case hex digits, the rest as it is. "RTU/0+1" gives
// "RTU%2F0%2B1"; a byte 0xE9 gives "%E9".
std::string TopicLevel(std::string_view gatewayId);

// Bytes (one character each) as a JSON string with its quotes, in UTF-8;
// control characters (C0, DEL, C1) as \u escapes.
void AppendJsonString(std::string& out, std::string_view latin1);

// Builds one message of a gateway's reading lines.
class CPayloadBuilder {
  public:
    // receivedMs: when the frame came in, nullopt when no longer known.
    void Begin(std::string_view gatewayId, std::optional<std::int64_t> receivedMs);
    // One day file line without its CR LF. A line that is no reading of this
    // gateway (a value that held a line feed goes on in the next line) is
    // added to the value before it.
    void AddLine(std::string_view line);
    // The time text of the last reading added ("" before the first).
    std::string_view LastTime() const { return lastTime_; }
    int Readings() const { return readings_; }
    // The JSON text; the builder is then ready for Begin.
    std::string Finish();

  private:
    void CloseReading();

    std::string gatewayId_;
    std::string out_;
    std::string value_;  // the open reading's value, continued by stray lines
    std::string lastTime_;
    int readings_ = 0;
    bool open_ = false;
};

// Whether `line` is a reading line of gatewayId: "<id>_<code>_<n>,<time>,<value>".
// Cuts it into its parts when it is.
struct ReadingParts {
    std::string_view key;
    std::string_view sensor;
    int number = 0;
    std::string_view time;
    std::string_view value;
};
bool SplitReadingLine(std::string_view line, std::string_view gatewayId, ReadingParts& parts);

}  // namespace stowline::mqtt
