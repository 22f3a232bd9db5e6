// The broker output's pieces on their own: topic levels, JSON texts, the
// reading times read back, and the settings with their defaults and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "mqtt/message.h"
#include "mqtt/mqtt_config.h"
#include "recording/bnt_time.h"
#include "recording/csv_field.h"
#include "recording/recorder.h"
#include "tests/common/record_env.h"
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

// Records as the recorder writes them (RFC 4180 quoting, every LF as CR LF)
// with hostile bytes in each field: the payload gives back the gateway's
// bytes, never the quoting, and a decimal value also as a JSON number.
TEST(PayloadTest, HostileFieldsComeBackAsTheGatewaysBytes) {
    struct Case {
        std::string id;
        std::string code;
        std::string value;
        const char* number;  // number_value as the JSON text has it; nullptr for none
    };
    const std::vector<Case> cases = {
        {"RTU00001", "A", "12\"5", nullptr},
        {"RT,U0001", "A", "1", "1"},
        {"RTU00001", ",", "-02.50", "-2.50"},
        {"RTU00001", "\"", "\"\"", nullptr},
        {"RTU00001", "\n", "line\nfeed", nullptr},
        {"RTU00001", "C", "cr\rlf\r\n", nullptr},
        {"\xE9\xFFgw\x80", "\x85", "\xE9t\x01", nullptr},
        {"RTU_0_1", "_", "+.5", "0.5"},
        {"RTU00001", "D", "", nullptr},
    };
    testing::TempDir dir;
    testing::FolderRecordEnv env(dir.Folder());
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        std::string line;
        AppendCsvField(line, c.id + "_" + c.code + "_7");
        line += ",1700000000000,";
        AppendCsvField(line, c.value);
        lines.push_back(line + "\n");
    }
    CFileRecordSink sink(env);
    ASSERT_TRUE(sink.AppendRecords("RTU00001", lines, 0, 0, 0, static_cast<int>(lines.size())));
    std::string bytes;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Folder())) {
        if (e.path().extension() == ".csv") {
            bytes = faults::ReadAll(e.path().string());
        }
    }
    std::string_view rest = bytes;
    for (const Case& c : cases) {
        const std::size_t end = RecordEnd(rest);
        ASSERT_NE(end, std::string_view::npos) << c.value;
        Reading r;
        ASSERT_TRUE(ReadReading(rest.substr(0, end - 2), r)) << rest.substr(0, end);
        rest.remove_prefix(end);
        EXPECT_EQ(r.gateway, c.id);
        EXPECT_EQ(r.sensor, c.code);
        EXPECT_EQ(r.number, 7);
        EXPECT_EQ(r.time, "1700000000000");
        EXPECT_EQ(r.value, c.value);

        CPayloadBuilder b;
        b.Begin("site-a", "20231114_\xC3\xA9gw.csv", r.gateway, 1700000000123);
        b.Add(r, 42);
        const std::string json = b.Finish();
        ASSERT_EQ(mosquitto_validate_utf8(json.data(), static_cast<int>(json.size())),
                  MOSQ_ERR_SUCCESS)
            << json;
        mqtt_test::Json j;
        ASSERT_TRUE(mqtt_test::JsonReader(json).Parse(j)) << json;
        EXPECT_EQ(j.Str("instance"), "site-a");
        EXPECT_EQ(j.Str("file"), "20231114_\xC3\xA9gw.csv");
        EXPECT_EQ(mqtt_test::Utf8ToLatin1(j.Str("gateway")), c.id);
        const mqtt_test::Json* items = j.Find("readings");
        ASSERT_TRUE(items != nullptr && items->items.size() == 1u) << json;
        const mqtt_test::Json& item = items->items[0];
        EXPECT_EQ(item.Find("offset")->number, 42);
        EXPECT_EQ(mqtt_test::Utf8ToLatin1(item.Str("key")), c.id + "_" + c.code + "_7");
        EXPECT_EQ(mqtt_test::Utf8ToLatin1(item.Str("sensor")), c.code);
        EXPECT_EQ(mqtt_test::Utf8ToLatin1(item.Str("value")), c.value);
        const mqtt_test::Json* number = item.Find("number_value");
        const std::size_t at = json.find("\"number_value\":");
        if (c.number == nullptr) {
            EXPECT_EQ(number, nullptr) << json;
        } else {
            ASSERT_TRUE(number != nullptr && number->kind == mqtt_test::Json::kNumber) << json;
            EXPECT_EQ(json.substr(at + 15, std::strlen(c.number)), c.number) << json;
        }
    }
    EXPECT_TRUE(rest.empty()) << rest;
}

// A record that is no reading line is told apart, not cut into garbage.
TEST(PayloadTest, RecordsThatAreNoReadingLinesAreRefused) {
    const struct {
        std::string record;
        std::size_t end;  // RecordEnd of record + "\r\nX"; npos when not whole
    } cases[] = {
        {"GW_A_0,t,v", 12},
        {"GW_A_25,t,v", 13},
        {"GW_AB_1,t,v", 13},
        {"GWA_1,t,v", 11},
        {"GW_A_1,t", 10},
        {"GW_A_1,t,v,w", 14},
        {"\"GW_A_1,t,v", std::string::npos},
        {"\"GW_A_1\"x,t,v", 15},
    };
    for (const auto& c : cases) {
        Reading r;
        EXPECT_FALSE(ReadReading(c.record, r)) << c.record;
        EXPECT_EQ(RecordEnd(c.record + "\r\nX"), c.end) << c.record;
    }
    std::string out;
    for (const char* text : {"", "-", ".", "1e5", "0x1", "1.2.3", "1,5", " 1", "--1", "1-"}) {
        EXPECT_FALSE(DecimalAsJson(text, out)) << text;
    }
    EXPECT_EQ(out, "");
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
        {"a control character in the topic", [](auto& k) { k.topic = "site\x01a"; },
         "MqttTopic is not UTF-8 text without control characters", nullptr},
        {"a topic that is no UTF-8", [](auto& k) { k.topic = "site\xE9"; },
         "MqttTopic is not UTF-8", nullptr},
        {"a C1 control in the client ID", [](auto& k) { k.clientId = "id\xC2\x85"; },
         "MqttClientId is not UTF-8 text without control characters", nullptr},
        {"a line feed in the user", [](auto& k) { k.user = "u\nv"; }, "MqttUser is not UTF-8",
         nullptr},
        {"a space in the host", [](auto& k) { k.host = "bro ker"; }, "MqttHost bro ker is no host",
         nullptr},
        {"MqttRetainLast 2", [](auto& k) { k.retainLast = "2"; },
         "MqttRetainLast 2 is neither 0 nor 1", nullptr},
        {"UTF-8 names and the last values on",
         [](auto& k) {
             k.topic = "usine/\xC3\xA9t\xC3\xA9";
             k.retainLast = "1";
         },
         "", [](const MqttConfig& c) { EXPECT_TRUE(c.retainLast); }},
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
