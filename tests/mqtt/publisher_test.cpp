// The publisher in this process, on the real recorder and a real broker: the
// topics and payloads of hostile gateway IDs, files cut or replaced behind
// its back, a new file in the state file by the time its first write returns,
// and a broker that accepts and never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "mqtt/publisher.h"
#include "platform/clock.h"
#include "platform/day_file.h"
#include "recording/recorder.h"
#include "tests/common/record_env.h"
#include "tests/common/temp_dir.h"
#include "tests/mqtt/mqtt_support.h"

namespace stowline::mqtt {
namespace {

using faults::WaitFor;
using mqtt_test::Broker;
using mqtt_test::Got;
using mqtt_test::Message;
using mqtt_test::Subscriber;

std::string Unescape(const std::string& level) {
    std::string out;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] == '%' && i + 2 < level.size() + 1) {
            out += static_cast<char>(std::stoi(level.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += level[i];
        }
    }
    return out;
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The recorder on the test's thread, the publisher on its own, as in the program.
struct Rig {
    explicit Rig(int brokerPort, int qos = 1) : env(tmp.Folder()), sink(env) {
        MqttConfig c;
        c.host = "127.0.0.1";
        c.port = brokerPort;
        c.clientId = "rig";
        c.qos = qos;
        platform::MakeFolder(tmp.Folder() + "Korvane");
        publisher = std::make_unique<CMqttPublisher>(c, StateFile());
        sink.SetObserver(publisher.get());
        publisher->Start();
    }
    // One frame of `id`: `values` readings of sensor A, stamped `stamp` ms.
    std::vector<std::string> Frame(const std::string& id, long long stamp, int values) {
        std::vector<std::string> lines;
        for (int v = 1; v <= values; ++v) {
            lines.push_back(id + "_A_" + std::to_string(v) + "," + std::to_string(stamp) + "," +
                            std::to_string(stamp % 1000) + "." + std::to_string(v) + "\n");
        }
        sink.BeginFrame();
        sink.AppendRecords(id, lines, 0, 0, 0, static_cast<int>(lines.size()));
        sink.EndFrame();
        for (auto& l : lines) {
            l.pop_back();
        }
        return lines;
    }
    bool Connected() {
        return WaitFor([&] { return publisher->Status().connected; }, 10000);
    }
    std::string StateFile() const {
        return CMqttPublisher::StateFileFor(tmp.Folder() + "Korvane/", "rig");
    }

    testing::TempDir tmp;
    testing::FolderRecordEnv env;
    CFileRecordSink sink;
    std::unique_ptr<CMqttPublisher> publisher;
};

class PublisherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mqtt_test::Exists(mqtt_test::kMosquitto)) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps.sh --tests)";
        }
        broker_ = std::make_unique<Broker>(brokerDir_.Path(), Broker::Options{});
        ASSERT_TRUE(broker_->Start()) << broker_->Log();
    }
    testing::TempDir brokerDir_;
    std::unique_ptr<Broker> broker_;
};

TEST_F(PublisherTest, HostileGatewayIdsGiveOneValidTopicLevelAndValidJson) {
    Subscriber sub(broker_->Port(), "stowline/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    Rig rig(broker_->Port());
    ASSERT_TRUE(rig.Connected());
    // "/", "\"" and control bytes never reach a day file: the recorder refuses them.
    const std::vector<std::string> ids = {"RT+U#0+1", "q'te'#+1",    "\xE9\xFF\x80gw%41",
                                          "$SYS+#ab", "del\x7F x+#", "ctl\x01y+#/"};
    std::multiset<std::string> written;
    long long stamp = 1700000000123;
    for (const std::string& id : ids) {
        for (int frame = 0; frame < 3; ++frame) {
            const std::size_t errors = rig.env.errors.size();
            const std::vector<std::string> lines = rig.Frame(id, stamp++, 2);
            if (rig.env.errors.size() == errors) {
                written.insert(lines.begin(), lines.end());
            }
        }
    }
    EXPECT_EQ(rig.env.errors.size(), 3u);  // the last ID's frames
    const std::size_t expected = 5 * 3;
    ASSERT_TRUE(WaitFor([&] { return sub.Count() >= expected; }, 15000))
        << sub.Count() << " of " << expected;
    Pause(200);
    const auto messages = sub.Messages();
    EXPECT_EQ(messages.size(), expected);
    std::vector<Got> got;
    std::string why;
    ASSERT_TRUE(mqtt_test::Readings(messages, got, why)) << why;
    std::multiset<std::string> received;
    for (const Message& m : messages) {
        EXPECT_EQ(mosquitto_pub_topic_check(m.topic.c_str()), MOSQ_ERR_SUCCESS) << m.topic;
        ASSERT_EQ(m.topic.rfind("stowline/", 0), 0u) << m.topic;
        const std::string level = m.topic.substr(9);
        EXPECT_EQ(level.find_first_of("/+#$"), std::string::npos) << level;
        for (const char c : level) {
            EXPECT_TRUE(c > 0x20 && c < 0x7F) << level;
        }
        mqtt_test::Json j;
        ASSERT_TRUE(mqtt_test::JsonReader(m.payload).Parse(j));
        EXPECT_EQ(Unescape(level), mqtt_test::Utf8ToLatin1(j.Str("gateway")));
    }
    for (const Got& g : got) {
        received.insert(g.line);
        EXPECT_EQ(g.line.rfind(g.gateway, 0), 0u) << g.line;
        EXPECT_FALSE(g.iso.empty()) << g.line;
        EXPECT_FALSE(g.received.empty()) << g.line;
    }
    EXPECT_EQ(received, written);
}

TEST_F(PublisherTest, AFileCutOrReplacedIsSaidAndPublishedAgainFromItsStart) {
    Subscriber sub(broker_->Port(), "stowline/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    Rig rig(broker_->Port());
    ASSERT_TRUE(rig.Connected());
    rig.Frame("GW000001", 1700000000000, 3);
    ASSERT_TRUE(WaitFor([&] { return sub.Count() == 1; }, 10000));
    std::string path;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(rig.tmp.Folder() + "Korvane")) {
        if (e.path().extension() == ".csv") {
            path = e.path().string();
        }
    }
    ASSERT_FALSE(path.empty());

    ::testing::internal::CaptureStderr();
    // Another program writes a shorter file of its own in its place.
    const std::string other = path + ".new";
    mqtt_test::WriteFile(other, "GW000001_B_1,1700000009000,9\r\n");
    std::filesystem::rename(other, path);
    rig.Frame("GW000001", 1700000010000, 1);
    const bool replaced = WaitFor([&] { return sub.Count() >= 2; }, 10000);
    Pause(300);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(replaced);
    EXPECT_NE(said.find("stowline: mqtt: " + path +
                        " was replaced by another file; publishing "
                        "it again from its start"),
              std::string::npos)
        << said;
    std::string why;
    EXPECT_EQ(mqtt_test::ReadingLines(sub.Messages(), why),
              (std::vector<std::string>{
                  "GW000001_A_1,1700000000000,0.1", "GW000001_A_2,1700000000000,0.2",
                  "GW000001_A_3,1700000000000,0.3", "GW000001_B_1,1700000009000,9",
                  "GW000001_A_1,1700000010000,0.1"}));
    EXPECT_EQ(why, "");
    EXPECT_EQ(rig.publisher->Status().backlogBytes, 0u);
}

// What a kill -9 right after a new file's first write would leave: the state
// file already names the file (from its first line on), while the publisher's
// thread is busy publishing the files before it.
TEST_F(PublisherTest, ANewFileIsInTheStateFileWhenItsFirstWriteReturns) {
    Rig rig(broker_->Port());
    ASSERT_TRUE(rig.Connected());
    const std::string folder = rig.tmp.Folder() + "Korvane";
    std::set<std::string> seen;
    for (int g = 0; g < 8; ++g) {
        const std::string id = "GW00010" + std::to_string(g);
        for (int frame = 0; frame < 50; ++frame) {
            rig.Frame(id, 1700000000000 + frame, 4);
            if (frame != 0) {
                continue;
            }
            std::string path;
            for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
                if (e.path().extension() == ".csv" && seen.insert(e.path().string()).second) {
                    path = e.path().string();
                }
            }
            ASSERT_FALSE(path.empty()) << id;
            const std::string state = faults::ReadAll(rig.StateFile());
            EXPECT_NE(state.find(" " + Hex(id) + " " + Hex(path) + "\n"), std::string::npos)
                << id << "\n"
                << state;
        }
    }
    EXPECT_TRUE(rig.env.errors.empty());
}

// Readings of a day recorded while the broker was away are published when it
// is back, after the day has changed; the file is forgotten only then.
TEST_F(PublisherTest, AnEarlierDaysFileStillBehindIsPublishedBeforeItIsForgotten) {
    std::atomic<std::int64_t> now = 1700000000;  // 2023-11-14 22:13:20 UTC
    platform::SetClockForTesting([&] { return now.load(); });
    Subscriber sub(broker_->Port(), "stowline/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    broker_->Stop();
    std::vector<std::string> written;
    {
        Rig rig(broker_->Port());
        for (int i = 0; i < 5; ++i) {
            for (const std::string& l : rig.Frame("GW000003", 1700000000000 + i, 2)) {
                written.push_back(l);
            }
        }
        now += 86400;  // the next day
        for (const std::string& l : rig.Frame("GW000003", 1700086400000, 2)) {
            written.push_back(l);
        }
        Pause(300);
        EXPECT_FALSE(rig.publisher->Status().connected);
        ASSERT_TRUE(broker_->Start());
        ASSERT_TRUE(WaitFor([&] { return sub.Count() >= 6; }, 15000)) << sub.Count();
        // The misc timer forgets the earlier day's file once it is published.
        Pause(1500);
        const std::string state = faults::ReadAll(rig.StateFile());
        EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 2) << state;  // heading, today's
    }
    platform::SetClockForTesting({});
    std::string why;
    EXPECT_EQ(mqtt_test::ReadingLines(sub.Messages(), why), written);
    EXPECT_EQ(why, "");
}

// A broker that takes the connection and never answers: frames are recorded
// at their usual pace, the publisher gives the link up after its timeout.
TEST(PublisherSilentBrokerTest, FramesNeverWaitOnABrokerThatDoesNotAnswer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = testing::LoopbackAddress(0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 5), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    Rig rig(ntohs(a.sin_port));
    Pause(100);
    long long slowestUs = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        rig.Frame("GW000002", 1700000000000 + i, 24);
        slowestUs =
            std::max<long long>(slowestUs, std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - t0)
                                               .count());
    }
    EXPECT_FALSE(rig.publisher->Status().connected);
    EXPECT_GT(rig.publisher->Status().backlogBytes, 2000u * 24 * 20);
    // A frame's write with the output on is a file append and a note; a wait on
    // the broker would take its whole timeout.
    EXPECT_LT(slowestUs, 200000);
    EXPECT_TRUE(rig.env.errors.empty());
    ::close(fd);
}

// At midnight every gateway opens a new day file (a per-sensor day thousands),
// each waiting for the state file to name it. A thread kept off the processor
// holds up the first such write for a moment, not every one of them.
TEST(PublisherSilentBrokerTest, NewFilesWaitForAStarvedThreadOnceNotEachTime) {
    Rig rig(testing::FreePort());
    rig.Frame("GW000003", 1700000000000, 4);
    rig.publisher->DelayNextTakeForTesting(3000);
    const auto t0 = std::chrono::steady_clock::now();
    for (int g = 0; g < 100; ++g) {
        rig.Frame("NEW" + std::to_string(10000 + g), 1700000000000, 4);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Once the thread runs again the state file names every one of them.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string state = faults::ReadAll(rig.StateFile());
            return state.find(" " + Hex("NEW10099") + " ") != std::string::npos;
        },
        10000));
    EXPECT_TRUE(rig.env.errors.empty());
}

}  // namespace
}  // namespace stowline::mqtt
