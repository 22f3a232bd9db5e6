#pragma once
// What goes to the broker: the topic of a gateway and the JSON payload of a
// run of its readings, read back from a day file's CSV records (RFC 4180).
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

// A file name as the recorder made it (UTF-8 of a gateway ID's Latin-1
// bytes) back to one byte a character; a name with any other UTF-8 stays as
// it is.
std::string NameAsLatin1(std::string_view utf8);

// Bytes (one character each) as a JSON string with its quotes, in UTF-8;
// control characters (C0, DEL, C1) as \u escapes.
void AppendJsonString(std::string& out, std::string_view latin1);

// A value as a JSON number when it reads as a decimal: an optional sign,
// digits with at most one point among them, nothing else ("-12.50", "+3",
// ".5", "7."). The number keeps every digit; leading zeros, a plus sign and
// a point without digits after it are dropped, a point without digits before
// it gets a zero. False (out untouched) for any other text.
bool DecimalAsJson(std::string_view value, std::string& out);

// The end of the first CSV record of `text`: the offset just after its CR LF.
// A CR LF inside a quoted field is a part of that field. npos while the
// record is not whole.
std::size_t RecordEnd(std::string_view text);

// One reading line of a day file, its fields unquoted: the gateway's bytes.
struct Reading {
    std::string gateway;  // the key without its "_<code>_<number>"
    std::string key;
    std::string sensor;
    int number = 0;
    std::string time;
    std::string value;
};

// Reads one record (without its CR LF): three fields, the first a key
// "<gateway>_<sensor code>_<1 to 24>" whose code is one byte. A quoted field
// loses its quotes and the doubling of inner ones, and each CR LF in it goes
// back to the line feed the gateway sent (the recorder writes every LF as
// CR LF). False when the record is no reading line.
bool ReadReading(std::string_view record, Reading& out);

// Builds one message of a gateway's readings.
class CPayloadBuilder {
  public:
    // instance: the client ID; file: the day file's name (UTF-8, as on disk);
    // receivedMs: when the frame came in, nullopt when no longer known.
    void Begin(std::string_view instance, std::string_view file, std::string_view gatewayId,
               std::optional<std::int64_t> receivedMs);
    // One reading, its record at `offset` of the day file.
    void Add(const Reading& r, long long offset);
    // A record that is no reading line. Right after a reading it goes on that
    // reading's value after a line feed (a value with a line feed in a day file
    // written before values were quoted); otherwise it is a reading of its own
    // with the whole record as its value and no key.
    void AddStray(std::string_view record, long long offset);
    // The time text of the last reading added ("" before the first).
    std::string_view LastTime() const { return lastTime_; }
    int Readings() const { return readings_; }
    // The JSON text; the builder is then ready for Begin.
    std::string Finish();

  private:
    void CloseReading();
    void OpenReading(long long offset, const std::string* key, const std::string* sensor,
                     int number, std::string_view time);

    std::string out_;
    std::string value_;  // the open reading's value, continued by stray records
    std::string lastTime_;
    int readings_ = 0;
    bool open_ = false;
};

}  // namespace stowline::mqtt
