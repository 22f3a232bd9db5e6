// The broker output's pieces on their own: topic levels, JSON texts, the
// reading times read back, and the settings with their defaults and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "mqtt/message.h"
#include "mqtt/mqtt_config.h"
#include "recording/bnt_time.h"
#include "tests/common/temp_dir.h"
#include "tests/mqtt/mqtt_support.h"

namespace stowline::mqtt {
namespace {

TEST(TopicLevelTest, EscapesWhatATopicLevelCannotHoldAndNothingElse) {
    const struct {
        std::string id, level;
    } cases[] = {
        {"RTU00001", "RTU00001"},
        {"a+b#c/d", "a%2Bb%23c%2Fd"},
        {"$SYS", "%24SYS"},
        {"50%", "50%25"},
        {std::string("n\0l", 3), "n%00l"},
        {"sp ce\x7F", "sp%20ce%7F"},
        {"\xE9\xFF", "%E9%FF"},
        {"q\"'\\", "q\"'\\"},
    };
    for (const auto& c : cases) {
        const std::string level = TopicLevel(c.id);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(mosquitto_pub_topic_check(("p/" + level).c_str()), MOSQ_ERR_SUCCESS) << level;
    }
}

TEST(PayloadTest, JsonOfHostileBytesParsesBackToThem) {
    CPayloadBuilder b;
    const std::string id = "q\"\\/\xE9\x85\x01";
    b.Begin(id, 1700000000123);
    b.AddLine(id + "_\"_1,1700000000000,v\"\\\x7F\xFF");
    b.AddLine("continued value");  // a value with a line feed goes on in the next line
    b.AddLine(id + "_,_24,2023-11-14 22:13:20.5,");
    const std::string json = b.Finish();
    ASSERT_EQ(mosquitto_validate_utf8(json.data(), static_cast<int>(json.size())), MOSQ_ERR_SUCCESS)
        << json;
    mqtt_test::Json j;
    ASSERT_TRUE(mqtt_test::JsonReader(json).Parse(j)) << json;
    EXPECT_EQ(mqtt_test::Utf8ToLatin1(j.Str("gateway")), id);
    const mqtt_test::Json* r = j.Find("readings");
    ASSERT_TRUE(r != nullptr && r->items.size() == 2u) << json;
    EXPECT_EQ(mqtt_test::Utf8ToLatin1(r->items[0].Str("key")), id + "_\"_1");
    EXPECT_EQ(r->items[0].Str("sensor"), "\"");
    EXPECT_EQ(mqtt_test::Utf8ToLatin1(r->items[0].Str("value")), "v\"\\\x7F\xFF\ncontinued value");
    EXPECT_EQ(r->items[1].Str("sensor"), ",");
    EXPECT_EQ(r->items[1].Str("time"), "2023-11-14 22:13:20.5");
    EXPECT_EQ(r->items[1].Str("value"), "");
    EXPECT_EQ(r->items[1].Find("number")->number, 24);
}

TEST(ReadingTimeTest, BothTimeTextsGiveTheirInstantInIsoWithTheZoneOffset) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    const struct {
        const char* text;
        const char* iso;  // "" when the text is no time
    } cases[] = {
        {"1700000000000", "2023-11-14T23:13:20.000+01:00"},
        {"1700000000005", "2023-11-14T23:13:20.005+01:00"},
        {"2023-11-14 23:13:20.5", "2023-11-14T23:13:20.005+01:00"},
        {"2024-7-1 12:0:0.123", "2024-07-01T12:00:00.123+02:00"},
        {"1970-1-1 1:0:0.0", "1970-01-01T01:00:00.000+01:00"},
        {"0-0-0 -1:-1:-1.0", ""},
        {"-5", ""},  // before 1970, which the time texts do not convert either
        {"12x", ""},
    };
    for (const auto& c : cases) {
        std::int64_t ms = 0;
        const bool read = ReadingTimeToMillis(c.text, ms);
        EXPECT_EQ(read ? Iso8601Millis(ms) : std::string(), c.iso) << c.text;
    }
    if (old != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

TEST(ConfigTest, DefaultsAndRefusals) {
    testing::TempDir dir;
    mqtt_test::WriteFile(dir.File("ca.crt"), "x");
    mqtt_test::WriteFile(dir.File("private"), "pa ss\r\nsecond line\n");
    ::chmod(dir.File("private").c_str(), 0600);
    mqtt_test::WriteFile(dir.File("open"), "pass\n");
    ::chmod(dir.File("open").c_str(), 0640);
    StartupSettings::Mqtt base;
    base.host = "broker";
    struct Case {
        const char* name;
        std::function<void(StartupSettings::Mqtt&)> set;
        std::string error;  // a part of it; "" for none
        std::function<void(const MqttConfig&)> check;
    };
    const std::vector<Case> cases = {
        {"defaults", [](auto&) {}, "",
         [](const MqttConfig& c) {
             EXPECT_EQ(c.port, 1883);
             EXPECT_EQ(c.topicPrefix, "stowline");
             EXPECT_EQ(c.clientId, "stowline-box-5000");
             EXPECT_EQ(c.qos, 1);
             EXPECT_EQ(c.caFile, "");
         }},
        {"a CA turns TLS on, relative to the settings folder", [](auto& k) { k.caFile = "ca.crt"; },
         "",
         [&](const MqttConfig& c) {
             EXPECT_EQ(c.port, 8883);
             EXPECT_EQ(c.caFile, dir.File("ca.crt"));
         }},
        {"the password is the file's first line",
         [&](auto& k) {
             k.user = "u";
             k.passwordFile = dir.File("private");
             k.qos = "0";
             k.port = "1884";
         },
         "",
         [](const MqttConfig& c) {
             EXPECT_EQ(c.password, "pa ss");
             EXPECT_EQ(c.qos, 0);
             EXPECT_EQ(c.port, 1884);
         }},
        {"a password file the group can read",
         [&](auto& k) {
             k.user = "u";
             k.passwordFile = "open";
         },
         "can be read by others (mode 0640)", nullptr},
        {"a missing password file", [&](auto& k) { k.passwordFile = "none"; },
         "MqttPasswordFile " + dir.File("none") + ": No such file", nullptr},
        {"a missing CA file", [&](auto& k) { k.caFile = "/nonexistent/ca"; },
         "MqttCaFile /nonexistent/ca", nullptr},
        {"port 0", [](auto& k) { k.port = "0"; }, "MqttPort 0 is not a port number", nullptr},
        {"QoS 2", [](auto& k) { k.qos = "2"; }, "MqttQos 2 is neither 0 nor 1", nullptr},
        {"a wildcard in the topic", [](auto& k) { k.topic = "site/#"; }, "MqttTopic site/#",
         nullptr},
    };
    for (const Case& c : cases) {
        StartupSettings::Mqtt keys = base;
        c.set(keys);
        const ConfigResult r = ResolveConfig(keys, "box", "5000", dir.Folder());
        EXPECT_TRUE(r.enabled) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(r.error, "") << c.name;
            c.check(r.config);
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
            EXPECT_EQ(r.error.find("pass"), std::string::npos) << "the password was shown";
        }
    }
    EXPECT_FALSE(ResolveConfig({}, "box", "5000", dir.Folder()).enabled);
}

}  // namespace
}  // namespace stowline::mqtt
