#include "mqtt/message.h"

#include "platform/hex_text.h"
#include "recording/bnt_time.h"

namespace stowline::mqtt {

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

bool SplitReadingLine(std::string_view line, std::string_view gatewayId, ReadingParts& parts) {
    const std::size_t id = gatewayId.size();
    if (line.size() < id + 6 || line.substr(0, id) != gatewayId || line[id] != '_' ||
        line[id + 2] != '_') {
        return false;
    }
    std::size_t at = id + 3;
    int number = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at < id + 5) {
        number = number * 10 + (line[at] - '0');
        ++at;
    }
    if (at == id + 3 || at >= line.size() || line[at] != ',' || number < 1 || number > 24) {
        return false;
    }
    const std::size_t timeEnd = line.find(',', at + 1);
    if (timeEnd == std::string_view::npos) {
        return false;
    }
    parts.key = line.substr(0, at);
    parts.sensor = line.substr(id + 1, 1);
    parts.number = number;
    parts.time = line.substr(at + 1, timeEnd - at - 1);
    parts.value = line.substr(timeEnd + 1);
    return true;
}

void CPayloadBuilder::Begin(std::string_view gatewayId, std::optional<std::int64_t> receivedMs) {
    gatewayId_.assign(gatewayId);
    out_.clear();
    out_ += "{\"gateway\":";
    AppendJsonString(out_, gatewayId);
    out_ += ",\"received\":";
    const std::string received = receivedMs ? Iso8601Millis(*receivedMs) : std::string();
    if (received.empty()) {
        out_ += "null";
    } else {
        AppendJsonString(out_, received);
    }
    out_ += ",\"readings\":[";
    readings_ = 0;
    open_ = false;
    lastTime_.clear();
}

void CPayloadBuilder::CloseReading() {
    if (open_) {
        out_ += ",\"value\":";
        AppendJsonString(out_, value_);
        out_ += '}';
        open_ = false;
    }
}

void CPayloadBuilder::AddLine(std::string_view line) {
    ReadingParts p;
    if (!SplitReadingLine(line, gatewayId_, p)) {
        if (open_) {
            value_ += '\n';
            value_ += line;
            return;
        }
        // Nothing to continue: the line is kept whole as a reading's value.
        p = ReadingParts{};
        p.value = line;
    }
    CloseReading();
    if (readings_ > 0) {
        out_ += ',';
    }
    out_ += "{\"key\":";
    AppendJsonString(out_, p.key);
    out_ += ",\"sensor\":";
    AppendJsonString(out_, p.sensor);
    out_ += ",\"number\":";
    out_ += std::to_string(p.number);
    out_ += ",\"time\":";
    AppendJsonString(out_, p.time);
    out_ += ",\"iso\":";
    std::int64_t ms = 0;
    const std::string iso = ReadingTimeToMillis(p.time, ms) ? Iso8601Millis(ms) : std::string();
    if (iso.empty()) {
        out_ += "null";
    } else {
        AppendJsonString(out_, iso);
    }
    value_.assign(p.value);
    lastTime_.assign(p.time);
    open_ = true;
    ++readings_;
}

std::string CPayloadBuilder::Finish() {
    CloseReading();
    out_ += "]}";
    return std::move(out_);
}

}  // namespace stowline::mqtt
