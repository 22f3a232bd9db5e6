// The collector's two-step start and its stop, and the options and backup
// folder it holds reaching the recorder while it serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/net/end_to_end_support.h"
#include "tools/gateway_sim/sim_frames.h"

namespace stowline::testing {
namespace {

struct CollectorFixture : ::testing::Test, ICollectorHost {
    void ReportFileError(const std::string& path, const std::string& reason) override {
        errors.push_back(path + ": " + reason);
    }
    void WriteIni(const std::string& text) {
        std::ofstream(program.File("Setup.ini"), std::ios::binary) << text;
    }
    std::string Ini() {
        std::ifstream in(program.File("Setup.ini"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    platform::PollEventLoop loop;
    FakeWindow window;
    TempDir program;
    TempDir backup;
    std::vector<std::string> errors;
    CCollector core{loop, window, *this, program.Folder()};
};

TEST_F(CollectorFixture, SettingsFirstThenServing) {
    WriteIni("[setup]\r\npath=" + backup.Folder() +
             "\r\nPort=7\r\nSaveBySensors=1\r\nSaveAsUnixFormat=2\r\n");
    const StartupSettings& s = core.LoadSettings();
    EXPECT_EQ(s.portText, "7");
    EXPECT_EQ(core.BackupFolder(), backup.Folder());
    EXPECT_EQ(core.SaveBySensors(), 1);
    EXPECT_EQ(core.SaveAsUnixFormat(), 2);
    EXPECT_EQ(core.Server().ListeningPort(), 0) << "nothing served before the second step";
    EXPECT_FALSE(core.TimersRunning());

    // The window's Port box (here "0") is what is served and written back.
    core.Serve();
    EXPECT_NE(core.Server().ListeningPort(), 0);
    EXPECT_TRUE(core.TimersRunning());
    EXPECT_NE(Ini().find("Port=0\r\n"), std::string::npos) << Ini();
    EXPECT_EQ(core.Metrics(), nullptr) << "no MetricsPort, no responder";

    core.Stop();
    EXPECT_EQ(core.Server().ListeningPort(), 0);
    EXPECT_FALSE(core.TimersRunning());
}

TEST_F(CollectorFixture, RecordsWithTheOptionsAndFolderOfTheMoment) {
    WriteIni("[setup]\r\npath=" + backup.Folder() + "\r\nSaveAsUnixFormat=1\r\n");
    core.LoadSettings();
    core.Serve();
    LoopbackClient gateway(core.Server().ListeningPort());
    auto send = [&](long long stamp) {
        ASSERT_TRUE(gateway.Send(sim::GatewayFrame(
            "RTU00001", 0x31, 1, 1, std::to_string(stamp) + "\t7\t#1A#5.5\t", false)));
    };
    auto files = [](const std::string& dir) {
        std::vector<std::string> names;
        if (std::filesystem::exists(dir)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
                if (e.is_regular_file()) {
                    names.push_back(e.path().filename().string());
                }
            }
        }
        return names;
    };
    send(1700000000);
    ASSERT_TRUE(loop.RunUntil([&] { return files(backup.Path()).size() == 1; }, 3000));

    // Changed as the Save-option page changes them: the next frame follows.
    TempDir other;
    core.SetBackupFolder(other.Folder());
    core.Options().saveBySensors = 1;
    send(1700000001);
    ASSERT_TRUE(loop.RunUntil([&] { return files(other.Path()).size() == 1; }, 3000));
    EXPECT_NE(files(other.Path())[0], files(backup.Path())[0]) << "a file per sensor";
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace stowline::testing
