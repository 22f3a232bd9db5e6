#include "mqtt/mqtt_config.h"

#include <cerrno>
#include <cstdio>

#include "platform/day_file.h"
#include "platform/file_tail.h"
#include "platform/text_codec.h"

namespace stowline::mqtt {
namespace {

// 1 to 65535 in plain digits.
bool ReadPort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

std::string FromFolder(const std::string& path, const std::string& folder) {
    return path.empty() || path.front() == '/' ? path : folder + path;
}

// Longest text an MQTT string can hold.
constexpr std::size_t kMaxMqttString = 65535;
// Room kept in a topic for the levels after the prefix.
constexpr std::size_t kTopicLevelsRoom = 1024;

// UTF-8 with no control character (C0, DEL, C1), as MQTT wants its strings.
bool CleanUtf8(const std::string& text) {
    if (!platform::IsValidUtf8(text)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0)) {
            return false;
        }
    }
    return true;
}

// Why a text cannot go into the protocol as `key`; "" when it can.
std::string TextProblem(const char* key, const std::string& text) {
    if (text.size() > kMaxMqttString) {
        return std::string(key) + " is longer than " + std::to_string(kMaxMqttString) + " bytes";
    }
    if (!CleanUtf8(text)) {
        return std::string(key) + " is not UTF-8 text without control characters";
    }
    return {};
}

// Why a topic prefix cannot stand in front of "/<level>" when publishing.
std::string TopicProblem(const std::string& prefix) {
    if (prefix.find_first_of("+#") != std::string::npos || prefix.back() == '/') {
        return "MqttTopic " + prefix + " holds + or #, or ends in /";
    }
    if (prefix.size() > kMaxMqttString - kTopicLevelsRoom) {
        return "MqttTopic is longer than " + std::to_string(kMaxMqttString - kTopicLevelsRoom) +
               " bytes";
    }
    return TextProblem("MqttTopic", prefix);
}

}  // namespace

ConfigResult ResolveConfig(const StartupSettings::Mqtt& keys, const std::string& hostName,
                           const std::string& gatewayPortText, const std::string& settingsFolder) {
    ConfigResult r;
    if (keys.host.empty()) {
        return r;
    }
    r.enabled = true;
    MqttConfig& c = r.config;
    c.host = keys.host;
    c.caFile = FromFolder(keys.caFile, settingsFolder);
    c.port = c.caFile.empty() ? kDefaultPort : kDefaultTlsPort;
    if (!keys.port.empty() && !ReadPort(keys.port, c.port)) {
        r.error = "MqttPort " + keys.port + " is not a port number (1-65535)";
        return r;
    }
    if (!keys.topic.empty()) {
        c.topicPrefix = keys.topic;
    }
    r.error = TopicProblem(c.topicPrefix);
    if (!r.error.empty()) {
        return r;
    }
    c.clientId = keys.clientId.empty()
                     ? "stowline-" + (hostName.empty() ? std::string("host") : hostName) + "-" +
                           (gatewayPortText.empty() ? std::string("0") : gatewayPortText)
                     : keys.clientId;
    for (const auto& [key, text] : {std::pair<const char*, const std::string*>{"MqttHost", &c.host},
                                    {"MqttClientId", &c.clientId},
                                    {"MqttUser", &keys.user}}) {
        r.error = TextProblem(key, *text);
        if (!r.error.empty()) {
            return r;
        }
    }
    if (c.host.find_first_of(" /") != std::string::npos) {
        r.error = "MqttHost " + c.host + " is no host name or address";
        return r;
    }
    if (keys.retainLast == "0" || keys.retainLast == "1") {
        c.retainLast = keys.retainLast == "1";
    } else if (!keys.retainLast.empty()) {
        r.error = "MqttRetainLast " + keys.retainLast + " is neither 0 nor 1";
        return r;
    }
    if (keys.qos == "0" || keys.qos == "1") {
        c.qos = keys.qos[0] - '0';
    } else if (!keys.qos.empty()) {
        r.error = "MqttQos " + keys.qos + " is neither 0 nor 1";
        return r;
    }
    if (!c.caFile.empty()) {
        platform::FileFacts facts;
        const int err = platform::StatPath(c.caFile, facts);
        if (err != 0) {
            r.error = "MqttCaFile " + c.caFile + ": " + platform::ErrorText(err);
            return r;
        }
    }
    c.user = keys.user;
    if (!keys.passwordFile.empty()) {
        const std::string path = FromFolder(keys.passwordFile, settingsFolder);
        platform::FileFacts facts;
        std::string text;
        const int err = platform::ReadSmallFile(path, kMaxPasswordFileBytes, text, facts);
        if (err != 0) {
            r.error = "MqttPasswordFile " + path + ": " + platform::ErrorText(err);
            return r;
        }
        if ((facts.mode & 077) != 0) {
            char mode[16];  // room for any unsigned value, not only permission bits
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode & 07777));
            r.error = "MqttPasswordFile " + path + " can be read by others (mode " + mode +
                      "); it must be readable by its owner alone (chmod 600)";
            return r;
        }
        // The first line; its line end is no part of the password.
        c.password = text.substr(0, text.find_first_of("\r\n"));
        if (c.user.empty()) {
            r.error = "MqttPasswordFile is set but MqttUser is empty";
            return r;
        }
    }
    return r;
}

}  // namespace stowline::mqtt
