#include "mqtt/mqtt_config.h"

#include <cerrno>
#include <cstdio>

#include "platform/day_file.h"
#include "platform/file_tail.h"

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

// Whether a topic prefix can stand in front of "/<level>" when publishing.
bool UsablePrefix(const std::string& prefix) {
    return prefix.find_first_of(std::string("+#\0", 3)) == std::string::npos &&
           (prefix.empty() || prefix.back() != '/');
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
    if (!UsablePrefix(c.topicPrefix)) {
        r.error = "MqttTopic " + c.topicPrefix + " holds + or #, or ends in /";
        return r;
    }
    c.clientId = keys.clientId.empty()
                     ? "stowline-" + (hostName.empty() ? std::string("host") : hostName) + "-" +
                           (gatewayPortText.empty() ? std::string("0") : gatewayPortText)
                     : keys.clientId;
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
