// The readings pane's store: the latest reading of each sensor, the plot's
// points (numbers only, one per span, bounded) and the lines the recorder's
// sink hands it.
#include <gtest/gtest.h>

#include "recording/readings_store.h"

namespace stowline {
namespace {

constexpr std::int64_t kMs = 1800000000000;

TEST(ReadingsStore, LatestPerSensorAndOnlyNumbersPlotted) {
    CReadingsStore store;
    store.Add("RTU00001", "RTU00001_A_1,2027-01-15 10:00:00.000,23.5\n", kMs);
    store.Add("RTU00001", "RTU00001_A_2,2027-01-15 10:00:00.000,N/A\n", kMs);
    store.Add("RTU00001", "RTU00001_A_1,2027-01-15 10:00:00.400,24\n", kMs + 400);
    store.Add("RTU00001", "RTU00001_B_1,1768471200000,\"1,5\"\n", kMs + 1000);
    store.Add("RTU00001", "not a reading line\n", kMs + 1000);
    const GatewayReadings* g = store.Find("RTU00001");
    ASSERT_NE(nullptr, g);
    ASSERT_EQ(3u, g->sensors.size());
    const SensorReadings& a1 = g->sensors.at("A_1");
    EXPECT_EQ("2027-01-15 10:00:00.400", a1.timeText);
    EXPECT_EQ("24", a1.value);
    // Both within one span: one point, the later value.
    ASSERT_EQ(1u, a1.points.size());
    EXPECT_EQ(24.0, a1.points.back().value);
    EXPECT_EQ("N/A", g->sensors.at("A_2").value);
    EXPECT_TRUE(g->sensors.at("A_2").points.empty());
    EXPECT_EQ("1,5", g->sensors.at("B_1").value);  // quotes of the CSV form removed
    EXPECT_TRUE(g->sensors.at("B_1").points.empty());
    EXPECT_EQ(nullptr, store.Find("RTU00002"));

    const std::pair<const char*, bool> numbers[] = {
        {"23.5", true}, {"-4", true},   {"+7", true},   {" 1e3 ", true}, {"", false},
        {"12a", false}, {"nan", false}, {"inf", false}, {"0x10", false},
    };
    for (const auto& [text, isNumber] : numbers) {
        double v = 0;
        EXPECT_EQ(isNumber, ReadingNumber(text, v)) << text;
    }
}

TEST(ReadingsStore, KeptPointsAreBoundedPerSensorPerGatewayAndInTotal) {
    CReadingsStore store;
    // Two hours at one reading a second: the points still reach back to the
    // start, thinned, and end with the newest value.
    std::int64_t t = kMs;
    for (int i = 0; i < 7200; ++i, t += 1000) {
        store.Add("RTU00001", "RTU00001_A_1,x," + std::to_string(i) + "\n", t);
    }
    const SensorReadings& r = store.Find("RTU00001")->sensors.at("A_1");
    EXPECT_LE(r.points.size(), CReadingsStore::kMaxPointsPerSensor);
    EXPECT_GE(r.points.size(), CReadingsStore::kMaxPointsPerSensor / 2);
    EXPECT_LE(r.points.front().ms, kMs + r.spacingMs) << "since the start";
    EXPECT_EQ(7199.0, r.points.back().value);
    for (std::size_t i = 1; i < r.points.size(); ++i) {
        ASSERT_LT(r.points[i - 1].ms, r.points[i].ms);
    }

    // A gateway naming ever new keys keeps the first ones only.
    for (std::size_t i = 0; i < CReadingsStore::kMaxSensorsPerGateway + 50; ++i) {
        store.Add("RTU00002", "RTU00002_K" + std::to_string(i) + "_1,x,1\n", t);
    }
    EXPECT_EQ(CReadingsStore::kMaxSensorsPerGateway, store.Find("RTU00002")->sensors.size());
    EXPECT_EQ(1u, store.Find("RTU00002")->sensors.count("K0_1"));

    // Ever new gateways: the ones heard from least recently go.
    for (std::size_t i = 0; i < CReadingsStore::kMaxGateways + 10; ++i) {
        // Built piece by piece: GCC 12 warns of a (false) overlap otherwise.
        const std::string id = std::string("G").append(std::to_string(i));
        store.Add(id, std::string(id).append("_A_1,x,1\n"), t + 1 + i);
    }
    EXPECT_EQ(CReadingsStore::kMaxGateways, store.GatewayCount());
    EXPECT_EQ(nullptr, store.Find("RTU00001"));
    EXPECT_NE(nullptr, store.Find("G209"));
    EXPECT_LE(store.PointCount(), CReadingsStore::kMaxPoints);
    // Heard from again, the oldest stays and the next oldest goes instead.
    ASSERT_NE(nullptr, store.Find("G10"));
    store.Add("G10", "G10_A_1,x,2\n", t + 500);
    store.Add("NEW", "NEW_A_1,x,1\n", t + 501);
    EXPECT_NE(nullptr, store.Find("G10"));
    EXPECT_EQ(nullptr, store.Find("G11"));
    EXPECT_EQ(CReadingsStore::kMaxGateways, store.GatewayCount());
}

struct FakeSink : IRecordSink {
    bool endOk = true;
    std::vector<std::string> written;
    bool AppendRecords(const std::string&, const std::vector<std::string>& lines, int, int, int,
                       int count) override {
        written.insert(written.end(), lines.begin(), lines.begin() + count);
        return true;
    }
    bool EndFrame() override { return endOk; }
    void EndBatch(std::vector<bool>& failed) override { failed = batchFailed; }
    std::vector<bool> batchFailed;
};

TEST(ReadingsStore, TapAddsTheLinesOfFramesThatWereWritten) {
    FakeSink files;
    CReadingsStore store;
    CReadingTapSink tap(files, &store);
    const std::vector<std::string> lines = {"RTU00001_A_1,t,1\n", "RTU00001_A_2,t,2\n"};
    tap.BeginFrame();
    EXPECT_TRUE(tap.AppendRecords("RTU00001", lines, 0, 0, 0, 2));
    EXPECT_EQ(nullptr, store.Find("RTU00001"));  // not before the frame is written
    EXPECT_TRUE(tap.EndFrame());
    ASSERT_NE(nullptr, store.Find("RTU00001"));
    EXPECT_EQ(2u, store.Find("RTU00001")->sensors.size());
    EXPECT_EQ(2u, files.written.size());

    files.endOk = false;
    tap.BeginFrame();
    tap.AppendRecords("RTU00009", lines, 0, 0, 0, 2);
    EXPECT_FALSE(tap.EndFrame());
    EXPECT_EQ(nullptr, store.Find("RTU00009"));

    // In a batch: once it is written, the frames whose lines went to a file.
    files.endOk = true;
    files.batchFailed = {false, true, false};
    tap.BeginBatch();
    for (const char* id : {"G1", "G2", "G3"}) {
        tap.BeginFrame();
        tap.AppendRecords(id, {std::string(id) + "_A_1,t,1\n"}, 0, 0, 0, 1);
        EXPECT_TRUE(tap.EndFrame());
    }
    EXPECT_EQ(nullptr, store.Find("G1"));
    std::vector<bool> failed;
    tap.EndBatch(failed);
    EXPECT_NE(nullptr, store.Find("G1"));
    EXPECT_EQ(nullptr, store.Find("G2"));
    EXPECT_NE(nullptr, store.Find("G3"));

    // One gateway's frames: each sensor ends with its last written reading,
    // also one that only an earlier frame named, or one whose later frame failed.
    const std::vector<std::vector<std::string>> frames = {
        {"G4_A_1,t,1\n", "G4_A_2,t,2\n", "G4_A_3,t,9\n"},
        {"G4_A_1,t,3\n", "G4_A_2,t,4\n", "G4_A_3,t,8\n"},
        {"G4_A_1,t,5\n", "G4_A_2,t,6\n"},
        {"G4_A_1,t,7\n", "G4_A_2,t,7\n"}};
    files.batchFailed = {false, false, false, true};
    tap.BeginBatch();
    for (const auto& frameLines : frames) {
        tap.BeginFrame();
        tap.AppendRecords("G4", frameLines, 0, 0, 0, static_cast<int>(frameLines.size()));
        tap.EndFrame();
    }
    tap.EndBatch(failed);
    const GatewayReadings* g4 = store.Find("G4");
    ASSERT_NE(nullptr, g4);
    EXPECT_EQ("5", g4->sensors.at("A_1").value);
    EXPECT_EQ("6", g4->sensors.at("A_2").value);
    EXPECT_EQ("8", g4->sensors.at("A_3").value);
    EXPECT_EQ(6.0, g4->sensors.at("A_2").points.back().value);
}

}  // namespace
}  // namespace stowline
