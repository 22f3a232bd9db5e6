// The publisher in this process, on the real recorder and a real broker: the
// topics and payloads of hostile gateway IDs, files cut or replaced behind
// its back, a new file in the state file by the time its first write returns,
// and a broker that accepts and never answers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "mqtt/publisher.h"
#include "platform/clock.h"
#include "platform/day_file.h"
#include "recording/bnt_time.h"
#include "recording/csv_field.h"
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
        config.host = "127.0.0.1";
        config.port = brokerPort;
        config.clientId = "rig";
        config.qos = qos;
        platform::MakeFolder(tmp.Folder() + "Korvane");
        StartPublisher();
    }
    // A start of the program: the publisher on what the folder holds.
    void StartPublisher() {
        publisher = std::make_unique<CMqttPublisher>(config, StateFile());
        sink.SetObserver(publisher.get());
        publisher->Start();
    }
    void StopPublisher() {
        sink.SetObserver(nullptr);
        publisher.reset();
    }
    // The day files, oldest name first.
    std::vector<std::string> DayFiles() const {
        std::vector<std::string> paths;
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(tmp.Folder() + "Korvane")) {
            if (e.path().extension() == ".csv") {
                paths.push_back(e.path().string());
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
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
    // Waits until the publisher has nothing left and the subscriber has every
    // message the broker took from it: nothing more can come after that.
    bool Settled(Subscriber& sub) {
        return WaitFor(
            [&] {
                const PublisherStatus st = publisher->Status();
                return st.backlogBytes == 0 && st.published == sub.Count();
            },
            30000);
    }
    std::string StateFile() const {
        return CMqttPublisher::StateFileFor(tmp.Folder() + "Korvane/", "rig");
    }

    MqttConfig config;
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
    ASSERT_TRUE(WaitFor([&] { return sub.Count() >= expected; }, 30000))
        << sub.Count() << " of " << expected;
    EXPECT_TRUE(rig.Settled(sub));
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
    const bool replaced = WaitFor([&] { return sub.Count() >= 2; }, 30000) && rig.Settled(sub);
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

// Hostile values and IDs recorded as the protocol records them (RFC 4180
// quoting), through the real broker, read back by python's json.loads: each
// reading's key, time and value are the gateway's bytes.
TEST_F(PublisherTest, HostileValuesAndIdsComeBackThroughJsonLoadsAsTheGatewaysBytes) {
    if (mqtt_test::Run({"python3", "-c", "import json"}) != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    Subscriber sub(broker_->Port(), "stowline/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    Rig rig(broker_->Port());
    ASSERT_TRUE(rig.Connected());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"RT,U0001", "12\"5"},        {"RTU0002\xE9", "line\nfeed"}, {"RTU\"003", "cr\rend"},
        {"RTU00004", "\xE9\xFF\x80"}, {"RTU00005", ",\"\r\n\""},     {"RTU_0006", "-07.50"},
    };
    std::multiset<std::string> expected;
    for (const auto& [id, value] : cases) {
        std::string line;
        AppendCsvField(line, id + "_A_1");
        line += ",1700000000000,";
        AppendCsvField(line, value);
        const std::size_t errors = rig.env.errors.size();
        rig.sink.BeginFrame();
        rig.sink.AppendRecords(id, {line + "\n"}, 0, 0, 0, 1);
        rig.sink.EndFrame();
        if (rig.env.errors.size() == errors) {
            expected.insert(id + "_A_1,1700000000000," + value);
        }
    }
    EXPECT_EQ(expected.size(), cases.size() - 1);  // '"' never reaches a file name
    ASSERT_TRUE(WaitFor([&] { return sub.Count() >= expected.size(); }, 30000));
    ASSERT_TRUE(rig.Settled(sub));
    const std::string payloads = rig.tmp.File("payloads.txt");
    std::string text;
    for (const Message& m : sub.Messages()) {
        text += m.payload + "\n";  // JSON escapes every line feed inside
    }
    mqtt_test::WriteFile(payloads, text);
    const std::string out = rig.tmp.File("python.txt");
    ASSERT_EQ(mqtt_test::Run({"python3", "-c",
                              "import json, sys\n"
                              "for l in open(sys.argv[1], encoding='utf-8'):\n"
                              "    m = json.loads(l)\n"
                              "    for r in m['readings']:\n"
                              "        t = r['key'] + ',' + r['time'] + ',' + r['value']\n"
                              "        print(t.encode('latin-1').hex())\n",
                              payloads},
                             out),
              0)
        << faults::ReadAll(out);
    std::multiset<std::string> got;
    std::istringstream lines(faults::ReadAll(out));
    for (std::string hex; std::getline(lines, hex);) {
        got.insert(hex);
    }
    std::multiset<std::string> want;
    for (const std::string& l : expected) {
        want.insert(Hex(l));
    }
    EXPECT_EQ(got, want);
}

// A day file the output cannot open (a folder stands at its path) beside
// files that are caught up: said once, tried again, the others go on, and the
// stop is prompt.
TEST_F(PublisherTest, AnUnreadableFileIsSaidOnceAndHoldsUpNeitherTheOthersNorTheStop) {
    Subscriber sub(broker_->Port(), "stowline/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    Rig rig(broker_->Port());
    ASSERT_TRUE(rig.Connected());
    rig.Frame("GW000001", 1700000000000, 2);
    rig.Frame("GW000002", 1700000000000, 2);
    rig.Frame("GW000003", 1700000000000, 2);
    ASSERT_TRUE(WaitFor([&] { return sub.Count() == 3; }, 30000));
    ASSERT_TRUE(rig.Settled(sub));  // the acknowledgements taken, not only sent
    const std::vector<std::string> files = rig.DayFiles();
    ASSERT_EQ(files.size(), 3u);
    rig.StopPublisher();
    std::filesystem::remove(files[1]);
    std::filesystem::create_directory(files[1]);

    ::testing::internal::CaptureStderr();
    rig.StartPublisher();
    const bool connected = rig.Connected();
    for (int i = 1; i <= 5; ++i) {
        rig.Frame("GW000001", 1700000000000 + i, 2);
        rig.Frame("GW000003", 1700000000000 + i, 2);
    }
    // The unreadable file stays behind: the publisher's count of messages
    // taken says when the others are done.
    const bool others = WaitFor(
        [&] { return rig.publisher->Status().published == 10 && sub.Count() >= 13; }, 30000);
    const std::size_t count = sub.Count();
    // Long enough for the file to be tried again more than once.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    Pause(2 * kUnreadableRetryMs + 500);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto t0 = std::chrono::steady_clock::now();
    rig.StopPublisher();
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(connected);
    EXPECT_TRUE(others) << count;
    EXPECT_EQ(count, 13u);
    EXPECT_LT(stopMs, 2000);
    const auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000LL +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    // A loop that never ends would have used the whole pause.
    EXPECT_LT(cpuMs(after) - cpuMs(before), kUnreadableRetryMs) << "ms of CPU";
    const std::string failure = "stowline: mqtt: " + files[1] + ": ";
    std::size_t times = 0;
    for (std::size_t at = said.find(failure); at != std::string::npos;
         at = said.find(failure, at + 1)) {
        ++times;
    }
    EXPECT_EQ(times, 1u) << said;
    EXPECT_NE(said.find("; tried again every "), std::string::npos) << said;
}

// What a start finds: the offsets against the folder. Each case publishes two
// frames of its own gateway, stops, changes the folder or the offsets as a
// stop, a kill -9 or another program would, starts again and records one
// more frame: the readings sent again are exactly those the offsets did not
// cover.
TEST_F(PublisherTest, AStartPublishesWhatTheOffsetsDoNotCoverAndNothingTwice) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        // Changes what the stop left; returns the lines it expects sent again.
        std::function<Lines(Rig&, const std::string& path, const Lines& written)> between;
        const char* said;  // on stderr; "" for nothing about the file
    };
    const auto editState = [](Rig& rig, const std::string& path, bool drop) {
        std::string state = faults::ReadAll(rig.StateFile());
        const std::size_t at = state.find(" " + Hex(path) + "\n");
        const std::size_t begin = state.rfind('\n', at) + 1;
        if (drop) {
            state.erase(begin, at + Hex(path).size() + 2 - begin);
        } else {
            // acked, device, inode: the identity as unknown
            const std::size_t first = state.find(' ', begin);
            const std::size_t third = state.find(' ', state.find(' ', first + 1) + 1);
            state.replace(first, third - first, " 0 0");
        }
        mqtt_test::WriteFile(rig.StateFile(), state);
    };
    const std::vector<Case> cases = {
        {"offsets that have it all", [](Rig&, const std::string&, const Lines&) { return Lines{}; },
         ""},
        {"offsets saved before the file was looked at",
         [&](Rig& rig, const std::string& path, const Lines&) {
             editState(rig, path, false);
             return Lines{};
         },
         ""},
        {"no offsets at all: the output's first start",
         [](Rig& rig, const std::string&, const Lines&) {
             std::filesystem::remove(rig.StateFile());
             return Lines{};
         },
         ""},
        {"offsets that do not name the file (a kill -9 came first)",
         [&](Rig& rig, const std::string& path, const Lines& written) {
             editState(rig, path, true);
             return written;
         },
         "1 day file the offsets did not name yet is published from the start"},
        {"the file replaced while the program was stopped",
         [](Rig&, const std::string& path, const Lines&) {
             mqtt_test::WriteFile(path + ".new", "GW000005_B_1,1700000009000,9\r\n");
             std::filesystem::rename(path + ".new", path);
             return Lines{"GW000005_B_1,1700000009000,9"};
         },
         "was replaced by another file; publishing it again from its start"},
        {"lines another program added while it was stopped",
         [](Rig&, const std::string& path, const Lines&) {
             std::ofstream(path, std::ios::app) << "GW000006_C_1,1700000009000,8\r\n";
             return Lines{"GW000006_C_1,1700000009000,8"};
         },
         ""},
    };
    Subscriber sub(broker_->Port(), "stowline/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    int gateway = 0;
    for (const Case& c : cases) {
        const std::string id = "GW00000" + std::to_string(++gateway);
        const auto linesOf = [&] {
            std::string why;
            Lines lines;
            for (const std::string& l : mqtt_test::ReadingLines(sub.Messages(), why)) {
                if (l.rfind(id, 0) == 0) {
                    lines.push_back(l);
                }
            }
            EXPECT_EQ(why, "") << c.name;
            return lines;
        };
        Rig rig(broker_->Port());
        Lines written = rig.Frame(id, 1700000000000, 2);
        for (const std::string& l : rig.Frame(id, 1700000000001, 2)) {
            written.push_back(l);
        }
        ASSERT_TRUE(WaitFor([&] { return linesOf().size() == 4; }, 30000)) << c.name;
        // The acknowledgements taken, not only sent: a stop before would send
        // them again, rightly.
        ASSERT_TRUE(WaitFor(
            [&] {
                const PublisherStatus st = rig.publisher->Status();
                return st.backlogBytes == 0 && st.published == 2;
            },
            30000))
            << c.name;
        rig.StopPublisher();
        Lines expected = c.between(rig, rig.DayFiles().at(0), written);

        const std::size_t before = sub.Count();
        ::testing::internal::CaptureStderr();
        rig.StartPublisher();
        for (const std::string& l : rig.Frame(id, 1700000000002, 1)) {
            expected.push_back(l);
        }
        // The publisher's own count of messages taken says when it is done.
        const bool done = WaitFor(
            [&] {
                const PublisherStatus st = rig.publisher->Status();
                return st.connected && st.backlogBytes == 0 && st.published > 0;
            },
            10000);
        const std::uint64_t sent = rig.publisher->Status().published;
        ASSERT_TRUE(done) << c.name;
        const bool arrived = WaitFor([&] { return sub.Count() >= before + sent; }, 10000);
        rig.StopPublisher();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(arrived) << c.name;
        const Lines got = linesOf();
        EXPECT_EQ(Lines(got.begin() + std::min<std::size_t>(4, got.size()), got.end()), expected)
            << c.name;
        if (*c.said != '\0') {
            EXPECT_NE(said.find(c.said), std::string::npos) << c.name << "\n" << said;
        } else {
            EXPECT_EQ(said.find(rig.DayFiles().at(0)), std::string::npos) << c.name << "\n" << said;
        }
    }
}

// Readings of a day recorded while the broker was away are published when it
// is back, after the day has changed; the file is forgotten only then. The
// gateway's messages come in order: more of the earlier day than fit in
// flight, so its file stops short while the next day's file has a line too.
TEST_F(PublisherTest, AnEarlierDaysFileStillBehindIsPublishedBeforeItIsForgotten) {
    std::atomic<std::int64_t> now = 1700000000;  // 2023-11-14 22:13:20 UTC
    platform::SetClockForTesting([&] { return now.load(); });
    Subscriber sub(broker_->Port(), "stowline/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    broker_->Stop();
    std::vector<std::string> written;
    {
        Rig rig(broker_->Port());
        constexpr int kEarlierFrames = kMaxInFlight + 16;
        for (int i = 0; i < kEarlierFrames; ++i) {
            for (const std::string& l : rig.Frame("GW000003", 1700000000000 + i, 2)) {
                written.push_back(l);
            }
        }
        now += 86400;  // the next day
        for (const std::string& l : rig.Frame("GW000003", 1700086400000, 2)) {
            written.push_back(l);
        }
        EXPECT_FALSE(rig.publisher->Status().connected);
        ASSERT_TRUE(broker_->Start());
        ASSERT_TRUE(WaitFor([&] { return sub.Count() >= kEarlierFrames + 1; }, 15000))
            << sub.Count();
        // The misc timer forgets the earlier day's file once it is published.
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string text = faults::ReadAll(rig.StateFile());
                return std::count(text.begin(), text.end(), '\n') == 3;
            },
            10000));
        const std::string state = faults::ReadAll(rig.StateFile());
        // The heading, the day from which on the folder is looked at, today's file.
        EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), 3) << state;
        EXPECT_NE(state.find("\nfrom " + CBntTime().GetTodayText() + "\n"), std::string::npos)
            << state;
    }
    platform::SetClockForTesting({});
    std::string why;
    EXPECT_EQ(mqtt_test::ReadingLines(sub.Messages(), why), written);
    EXPECT_EQ(why, "");
}

// The first reading's offset in a message's payload; -1 when it has none.
long long FirstOffset(const std::string& payload) {
    mqtt_test::Json j;
    if (!mqtt_test::JsonReader(payload).Parse(j)) {
        return -1;
    }
    const mqtt_test::Json* r = j.Find("readings");
    return r == nullptr || r->items.empty() || r->items[0].Find("offset") == nullptr
               ? -1
               : static_cast<long long>(r->items[0].Find("offset")->number);
}

// The acknowledged offset the state file keeps for a path; -1 when none.
long long AckedInState(const Rig& rig, const std::string& path) {
    const std::string state = faults::ReadAll(rig.StateFile());
    const std::size_t at = state.find(" " + Hex(path) + "\n");
    return at == std::string::npos ? -1 : std::atoll(state.c_str() + state.rfind('\n', at) + 1);
}

// A broker that withholds its acknowledgements, then gives them out of
// order: no more than kMaxInFlight messages are out at once, each
// acknowledgement makes room for one more, the offsets move only over lines
// acknowledged in file order, and a restart starts exactly there.
TEST(PublisherScriptedBrokerTest, OffsetsMoveOnlyOverLinesAcknowledgedInFileOrder) {
    mqtt_test::ScriptedBroker broker;
    Rig rig(broker.Port());
    ASSERT_TRUE(rig.Connected());
    for (int i = 0; i < 200; ++i) {
        rig.Frame("GW000001", 1700000000000 + i, 2);
    }
    const std::string path = rig.DayFiles().at(0);
    ASSERT_TRUE(WaitFor([&] { return broker.Count() >= kMaxInFlight; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return AckedInState(rig, path) == 0; }, 10000));
    // Nothing acknowledged: nothing more goes out (a bound can only be seen
    // not to be passed over some time).
    Pause(500);
    EXPECT_EQ(broker.Count(), static_cast<std::size_t>(kMaxInFlight));

    // All but the first acknowledged, the last first: room for as many more,
    // while the offsets stay where the first message starts.
    const std::vector<mqtt_test::ScriptedBroker::Publish> first = broker.Publishes();
    std::vector<int> ids;
    for (int i = kMaxInFlight - 1; i >= 1; --i) {
        ids.push_back(first[static_cast<std::size_t>(i)].id);
    }
    broker.Ack(ids);
    ASSERT_TRUE(WaitFor([&] { return broker.Count() == 2u * kMaxInFlight - 1; }, 10000))
        << broker.Count();
    Pause(2 * kStateSaveIntervalMs);
    EXPECT_EQ(AckedInState(rig, path), 0);

    // The first acknowledged: the offsets jump to where the first message not
    // acknowledged starts.
    const std::vector<mqtt_test::ScriptedBroker::Publish> sent = broker.Publishes();
    broker.Ack({first[0].id});
    const long long expected = FirstOffset(sent[kMaxInFlight].payload);
    ASSERT_GT(expected, 0);
    EXPECT_TRUE(WaitFor([&] { return AckedInState(rig, path) == expected; }, 10000))
        << AckedInState(rig, path) << " instead of " << expected;

    // A start on those offsets (another broker that answers nothing yet)
    // publishes from exactly there, the rest in file order.
    rig.StopPublisher();
    mqtt_test::ScriptedBroker again;
    rig.config.port = again.Port();
    rig.StartPublisher();
    ASSERT_TRUE(WaitFor([&] { return again.Count() >= kMaxInFlight; }, 30000));
    long long previous = -1;
    for (const auto& p : again.Publishes()) {
        const long long offset = FirstOffset(p.payload);
        EXPECT_GT(offset, previous);
        previous = offset;
    }
    EXPECT_EQ(FirstOffset(again.Publishes().at(0).payload), expected);
}

// One file's long backlog beside another file's new line: the new line goes
// out with the next room, not after the whole backlog.
TEST(PublisherScriptedBrokerTest, ANewLineOfOneFileDoesNotWaitForAnothersBacklog) {
    mqtt_test::ScriptedBroker broker;
    Rig rig(broker.Port());
    ASSERT_TRUE(rig.Connected());
    for (int i = 0; i < 400; ++i) {
        rig.Frame("GW00000A", 1700000000000 + i, 2);
    }
    ASSERT_TRUE(WaitFor([&] { return broker.Count() >= kMaxInFlight; }, 30000));
    rig.Frame("GW00000B", 1700000000000, 2);
    std::vector<int> ids;
    for (const auto& p : broker.Publishes()) {
        ids.push_back(p.id);
    }
    broker.Ack(ids);
    ASSERT_TRUE(WaitFor([&] { return broker.Count() >= 2u * kMaxInFlight; }, 10000));
    const auto sent = broker.Publishes();
    const auto b = std::find_if(sent.begin(), sent.end(),
                                [](const auto& p) { return p.topic == "stowline/GW00000B"; });
    ASSERT_NE(b, sent.end());
    EXPECT_LT(b - sent.begin(), kMaxInFlight + 2);
}

// A file replaced while its message is in flight: the acknowledgement that
// comes after the file was started again still counts as published (a count
// short of what the broker took never matches a subscriber's).
TEST(PublisherScriptedBrokerTest, AnAcknowledgementOfAReplacedFilesMessageIsCounted) {
    mqtt_test::ScriptedBroker broker;
    Rig rig(broker.Port());
    ASSERT_TRUE(rig.Connected());
    rig.Frame("GW000001", 1700000000000, 3);
    ASSERT_TRUE(WaitFor([&] { return broker.Count() == 1; }, 10000));
    ::testing::internal::CaptureStderr();
    const std::string path = rig.DayFiles().at(0);
    mqtt_test::WriteFile(path + ".new", "GW000001_B_1,1700000009000,9\r\n");
    std::filesystem::rename(path + ".new", path);
    rig.Frame("GW000001", 1700000010000, 1);
    const bool again = WaitFor([&] { return broker.Count() >= 2; }, 10000);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again);
    std::vector<int> ids;
    for (const auto& p : broker.Publishes()) {
        ids.push_back(p.id);
    }
    broker.Ack(ids);
    EXPECT_TRUE(WaitFor([&] { return rig.publisher->Status().published == ids.size(); }, 10000))
        << rig.publisher->Status().published << " of " << ids.size();
    // Nothing else is in flight: the file's new content is all taken.
    EXPECT_TRUE(WaitFor(
        [&] {
            return AckedInState(rig, path) ==
                   static_cast<long long>(std::filesystem::file_size(path));
        },
        10000));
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

}  // namespace
}  // namespace stowline::mqtt
