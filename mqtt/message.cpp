#include "mqtt/message.h"

#include "platform/hex_text.h"
#include "recording/bnt_time.h"

namespace stowline::mqtt {
namespace {

// Values per record, as the value numbers run.
constexpr int kMaxValueNumber = 24;

// One field from `at` up to its comma or the record's end, unquoted; `at`
// is left on the comma (or the end). False for a quoted field that is not
// closed or has text after its closing quote.
bool ReadField(std::string_view record, std::size_t& at, std::string& out) {
    out.clear();
    if (at >= record.size() || record[at] != '"') {
        const std::size_t comma = record.find(',', at);
        const std::size_t end = comma == std::string_view::npos ? record.size() : comma;
        out.assign(record.substr(at, end - at));
        at = end;
        return true;
    }
    ++at;
    while (at < record.size()) {
        const char c = record[at++];
        if (c == '"') {
            if (at < record.size() && record[at] == '"') {
                out += '"';
                ++at;
                continue;
            }
            return at == record.size() || record[at] == ',';
        }
        if (c == '\r' && at < record.size() && record[at] == '\n') {
            continue;  // the recorder's CR LF for a line feed
        }
        out += c;
    }
    return false;
}

// "<gateway>_<one byte>_<1 to 24>" into its parts.
bool SplitKey(Reading& r) {
    const std::string& key = r.key;
    const std::size_t last = key.rfind('_');
    if (last == std::string::npos || last < 3 || key[last - 2] != '_' || last + 1 == key.size() ||
        key.size() - last - 1 > 2) {
        return false;
    }
    int number = 0;
    for (std::size_t i = last + 1; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') {
            return false;
        }
        number = number * 10 + (key[i] - '0');
    }
    if (number < 1 || number > kMaxValueNumber || key[last + 1] == '0') {
        return false;
    }
    r.number = number;
    r.sensor.assign(1, key[last - 1]);
    r.gateway = key.substr(0, last - 2);
    return true;
}

void AppendNullOr(std::string& out, const std::string& text) {
    if (text.empty()) {
        out += "null";
    } else {
        AppendJsonString(out, text);
    }
}

}  // namespace

std::string NameAsLatin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if ((c != 0xC2 && c != 0xC3) || (next & 0xC0) != 0x80) {
            return std::string(utf8);
        }
        out += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
        ++i;
    }
    return out;
}

std::string TopicLevel(std::string_view gatewayId) {
    std::string level;
    for (const char ch : gatewayId) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x21 || b > 0x7E || b == '%' || b == '+' || b == '#' || b == '/' || b == '$') {
            level += '%';
            platform::AppendHexByte(level, b, platform::HexDigits::kUpper);
        } else {
            level += ch;
        }
    }
    return level;
}

void AppendJsonString(std::string& out, std::string_view latin1) {
    out += '"';
    for (const char ch : latin1) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20 || (b >= 0x7F && b < 0xA0)) {
            // Control characters as escapes, so the text is also a clean MQTT string.
            out += "\\u00";
            platform::AppendHexByte(out, b, platform::HexDigits::kUpper);
        } else if (b < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    out += '"';
}

bool DecimalAsJson(std::string_view value, std::string& out) {
    std::size_t at = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
        at = 1;
    }
    const std::size_t point = value.find('.', at);
    const std::string_view whole =
        value.substr(at, point == std::string_view::npos ? std::string_view::npos : point - at);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : value.substr(point + 1);
    const auto digits = [](std::string_view s) {
        return s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) {
        return false;
    }
    const std::size_t first = whole.find_first_not_of('0');
    const std::string_view integer =
        first == std::string_view::npos ? std::string_view("0") : whole.substr(first);
    if (negative) {
        out += '-';
    }
    out.append(integer);
    if (!fraction.empty()) {
        out += '.';
        out.append(fraction);
    }
    return true;
}

std::size_t RecordEnd(std::string_view text) {
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;  // a doubled quote flips twice
        } else if (!quoted && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            return i + 2;
        }
    }
    return std::string_view::npos;
}

bool ReadReading(std::string_view record, Reading& out) {
    std::size_t at = 0;
    if (!ReadField(record, at, out.key) || at >= record.size()) {
        return false;
    }
    ++at;
    if (!ReadField(record, at, out.time) || at >= record.size()) {
        return false;
    }
    ++at;
    if (!ReadField(record, at, out.value) || at != record.size()) {
        return false;
    }
    return SplitKey(out);
}

void CPayloadBuilder::Begin(std::string_view instance, std::string_view file,
                            std::string_view gatewayId, std::optional<std::int64_t> receivedMs) {
    out_.clear();
    out_ += "{\"instance\":";
    AppendJsonString(out_, instance);
    out_ += ",\"file\":";
    AppendJsonString(out_, NameAsLatin1(file));
    out_ += ",\"gateway\":";
    AppendJsonString(out_, gatewayId);
    out_ += ",\"received\":";
    AppendNullOr(out_, receivedMs ? Iso8601Millis(*receivedMs) : std::string());
    out_ += ",\"readings\":[";
    readings_ = 0;
    open_ = false;
    lastTime_.clear();
}

void CPayloadBuilder::CloseReading() {
    if (open_) {
        out_ += ",\"value\":";
        AppendJsonString(out_, value_);
        std::string number;
        if (DecimalAsJson(value_, number)) {
            out_ += ",\"number_value\":";
            out_ += number;
        }
        out_ += '}';
        open_ = false;
    }
}

void CPayloadBuilder::OpenReading(long long offset, const std::string* key,
                                  const std::string* sensor, int number, std::string_view time) {
    CloseReading();
    if (readings_ > 0) {
        out_ += ',';
    }
    out_ += "{\"offset\":";
    out_ += std::to_string(offset);
    out_ += ",\"key\":";
    key != nullptr ? AppendJsonString(out_, *key) : void(out_ += "null");
    out_ += ",\"sensor\":";
    sensor != nullptr ? AppendJsonString(out_, *sensor) : void(out_ += "null");
    out_ += ",\"number\":";
    out_ += number > 0 ? std::to_string(number) : std::string("null");
    out_ += ",\"time\":";
    AppendJsonString(out_, time);
    out_ += ",\"iso\":";
    std::int64_t ms = 0;
    AppendNullOr(out_, ReadingTimeToMillis(time, ms) ? Iso8601Millis(ms) : std::string());
    lastTime_.assign(time);
    open_ = true;
    ++readings_;
}

void CPayloadBuilder::Add(const Reading& r, long long offset) {
    OpenReading(offset, &r.key, &r.sensor, r.number, r.time);
    value_ = r.value;
}

void CPayloadBuilder::AddStray(std::string_view record, long long offset) {
    if (open_) {
        value_ += '\n';
        value_.append(record);
        return;
    }
    OpenReading(offset, nullptr, nullptr, 0, {});
    value_.assign(record);
}

std::string CPayloadBuilder::Finish() {
    CloseReading();
    out_ += "]}";
    return std::move(out_);
}

}  // namespace stowline::mqtt
