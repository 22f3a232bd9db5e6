#pragma once
// The broker output's settings, checked and completed with their defaults.
#include <string>

#include "settings/lang_ini.h"

namespace stowline::mqtt {

inline constexpr int kDefaultPort = 1883;
inline constexpr int kDefaultTlsPort = 8883;
inline constexpr const char* kDefaultTopic = "stowline";
// A password file bigger than this is no password file.
inline constexpr std::size_t kMaxPasswordFileBytes = 4096;

struct MqttConfig {
    std::string host;
    int port = kDefaultPort;
    std::string topicPrefix = kDefaultTopic;
    std::string clientId;
    std::string caFile;  // TLS when not empty
    std::string user;
    std::string password;  // read from MqttPasswordFile; never shown
    int qos = 1;
    bool retainLast = false;  // each sensor's last reading retained on its own topic
};

struct ConfigResult {
    bool enabled = false;  // MqttHost set
    MqttConfig config;
    std::string error;  // why the output stays off although MqttHost is set
};

// Reads the keys: defaults for the empty ones, the client ID from the host name
// and the gateway port, relative files from `settingsFolder` (ending in "/").
// The password file must be a regular file that only its owner can read.
// Texts that go into the protocol (host, topic, client ID, user) must be
// UTF-8 without control characters, so that the broker and the library
// never refuse them later, publish after publish.
ConfigResult ResolveConfig(const StartupSettings::Mqtt& keys, const std::string& hostName,
                           const std::string& gatewayPortText, const std::string& settingsFolder);

}  // namespace stowline::mqtt
