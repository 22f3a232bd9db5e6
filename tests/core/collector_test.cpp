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

// What the window shows below its totals: a Setup.ini that cannot be read,
// a malformed AllowFrom entry, the rules in force; and the unreadable file is
// not written at the start's Port write-back.
TEST_F(CollectorFixture, StatusLinesSayWhatIsWrongWithSetupIniAndTheRulesInForce) {
    WriteIni("[setup]\r\nAllowFrom=10.0.0.0/8 10.1.2.300\r\nMaxConnectionsPerAddress=4\r\n");
    core.LoadSettings();
    EXPECT_EQ(core.StatusLines(),
              "AllowFrom entry \"10.1.2.300\" is no IPv4 or IPv6 address or network: left out\n"
              "Connections from: 10.0.0.0/8; per address: at most 4");
    core.Stop();

    std::filesystem::remove(program.File("Setup.ini"));
    std::filesystem::create_directory(program.File("Setup.ini"));
    CCollector unreadable{loop, window, *this, program.Folder()};
    unreadable.LoadSettings();
    unreadable.Serve();
    const std::string lines = unreadable.StatusLines();
    EXPECT_EQ(0u, lines.find(program.File("Setup.ini") +
                             " is a folder, not a file: running on the settings last read from it"))
        << lines;
    EXPECT_NE(std::string::npos,
              lines.find("\nConnections from: 10.0.0.0/8; per address: at most 4"))
        << "the copy of the file as last read holds: " << lines;
    EXPECT_TRUE(std::filesystem::is_empty(program.File("Setup.ini"))) << "written into";
    unreadable.Stop();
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
