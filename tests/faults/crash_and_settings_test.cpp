// The program killed with SIGKILL while 99 gateways send, and Setup.ini made
// read-only or removed: whole lines only, the next start serves again, appends
// to the same day files and reads what is there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "settings/lang_ini.h"
#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// Lines whose value (the text after the last comma) is `value`.
std::size_t CountValue(const DayScan& scan, const std::string& value) {
    std::size_t n = 0;
    for (const auto& [path, lines] : scan.files) {
        for (const std::string& l : lines) {
            n += l.size() > value.size() &&
                 l.compare(l.size() - value.size() - 1, std::string::npos, "," + value) == 0;
        }
    }
    return n;
}

TEST(CrashFaults, KillNineUnderNinetyNineGatewaysLeavesWholeLinesAndTheRestartAppends) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    ASSERT_TRUE(program.Start(port)) << program.Output();

    // Frames of 8 records of 2 values (16 lines, one write of about 0.6 kB), which
    // stay within the 256 bytes of one receive.
    const std::vector<std::string> load = {
        "-n", "99",        "-f", "0",        "-r", "0",  "-d",
        "20", "--records", "8",  "--values", "2",  "-q", "127.0.0.1:" + std::to_string(port)};
    {
        SimulatorRun sim(load, tmp.Path() + "/sim1.txt");
        ASSERT_TRUE(sim.Started());
        // Every gateway has been recorded and the load is in full swing.
        EXPECT_TRUE(WaitFor(
            [&] {
                const DayScan scan = ScanDayFiles(backup);
                return scan.files.size() == 99 && scan.LineCount() >= 20000;
            },
            10000))
            << "not every gateway got through; " << ScanDayFiles(backup).files.size() << " did";
        program.Kill(SIGKILL);
    }
    const DayScan killed = ScanDayFiles(backup);
    for (const std::string& p : killed.problems) {
        ADD_FAILURE() << p;
    }
    const std::multiset<std::string> all = killed.AllLines();
    for (const std::string& l : all) {
        ASSERT_EQ(1u, all.count(l)) << "recorded twice: " << l;
    }
    EXPECT_EQ(99u, killed.files.size());
    std::map<std::string, std::string> before;
    for (const auto& [path, lines] : killed.files) {
        before[path] = ReadAll(path);
        EXPECT_EQ(0u, lines.size() % 16) << path << ": a frame recorded in part";
    }

    // The next start serves all 99 gateways again, into the same files.
    ASSERT_TRUE(program.Start(port)) << program.Output();
    SimulatorRun again({"-n", "99", "-f", "5", "-r", "20", "--value", "777", "-q",
                        "127.0.0.1:" + std::to_string(port)},
                       tmp.Path() + "/sim2.txt");
    int exitCode = -1;
    ASSERT_TRUE(again.Wait(30000, &exitCode));
    EXPECT_EQ(0, exitCode) << again.Output();
    EXPECT_EQ(99 * 5, SummaryFigure(again.Output(), "frames sent ")) << again.Output();
    EXPECT_TRUE(
        WaitFor([&] { return CountValue(ScanDayFiles(backup), "777") >= 99u * 5u * 2u; }, 10000));
    const DayScan restarted = ScanDayFiles(backup);
    EXPECT_TRUE(restarted.problems.empty());
    EXPECT_EQ(99u * 5u * 2u, CountValue(restarted, "777"));
    EXPECT_EQ(killed.files.size(), restarted.files.size()) << "the restart started new files";
    for (const auto& [path, content] : before) {
        const std::string now = ReadAll(path);
        EXPECT_EQ(content, now.substr(0, content.size())) << path << " changed before its end";
        EXPECT_EQ(killed.files.at(path).size() + 10u, restarted.files.at(path).size()) << path;
    }
    EXPECT_TRUE(program.Alive());
    EXPECT_EQ("", program.SanitizerReport());
}

// What the start-up read takes from a Setup.ini at `path`.
StartupSettings ReadBack(const std::string& path) {
    CLangIni ini;
    ini.SetFileName(path);
    return ReadStartupSettings(ini, "/prog/");
}

TEST(SettingsFaults, ReadOnlyOrRemovedSetupIniKeepsChangesInMemoryAndTheNextStartReadsTheFile) {
    TempDir tmp;
    const std::string setup = tmp.Sub("prog") + "/Setup.ini";
    const std::string old = "[setup]\r\npath=/data/\r\nPort=5000\r\nSaveBySensors=1\r\n";
    WriteFile(setup, old);
    CLangIni ini;
    ini.SetFileName(setup);
    ASSERT_TRUE(ini.Load());

    // Read-only: the change lives in memory, the file stays as it was.
    ::chmod(setup.c_str(), 0444);
    ASSERT_TRUE(ini.SetValue("setup", "Port", "6000", true));
    EXPECT_FALSE(ini.WriteValue("setup", "Port", "6000"));
    EXPECT_EQ("6000", ini.GetValue("setup", "Port"));
    EXPECT_EQ(old, ReadAll(setup));
    EXPECT_EQ("5000", ReadBack(setup).portText);

    // Removed while running: the next write makes a file with that key only,
    // and the next start reads it, the other keys falling back to defaults.
    ::chmod(setup.c_str(), 0644);
    fs::remove(setup);
    ASSERT_TRUE(ini.SetValue("setup", "SaveAsUnixFormat", "1", true));
    EXPECT_TRUE(ini.WriteValue("setup", "SaveAsUnixFormat", "1"));
    EXPECT_EQ("6000", ini.GetValue("setup", "Port"));
    const StartupSettings next = ReadBack(setup);
    EXPECT_EQ(1, next.saveAsUnixFormat);
    EXPECT_EQ("", next.portText);
    EXPECT_EQ("/prog/", next.backupFolder);
    EXPECT_EQ(0, next.saveBySensors);

    // A folder that became read-only: nothing is written, no temporary file.
    if (IsRoot() && tmp.Mount("ro", "size=1m,mode=0755").empty()) {
        const std::string roSetup = tmp.Path() + "/ro/Setup.ini";
        WriteFile(roSetup, old);
        ASSERT_TRUE(RemountTmpfs(tmp.Path() + "/ro", true, "size=1m"));
        CLangIni roIni;
        roIni.SetFileName(roSetup);
        ASSERT_TRUE(roIni.Load());
        roIni.SetValue("setup", "Port", "7000", true);
        EXPECT_FALSE(roIni.WriteValue("setup", "Port", "7000"));
        EXPECT_EQ("7000", roIni.GetValue("setup", "Port"));
        EXPECT_EQ(old, ReadAll(roSetup));
        EXPECT_EQ((std::set<std::string>{"Setup.ini"}), Tree(tmp.Path() + "/ro"));
    }
}

TEST(SettingsFaults, ProgramStartsOnAReadOnlyOrMissingSetupIniAndServes) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    const std::string old = ReadAll(program.SetupPath());
    ::chmod(program.SetupPath().c_str(), 0444);
    // The start writes "Port" back, which the read-only file refuses.
    ASSERT_TRUE(program.Start(port)) << program.Output();
    {
        LoopbackClient g(port);
        EXPECT_EQ(Outcome::Recorded, SendFrame(program, g, NumberedFrame("SETRO001", 1), backup));
        EXPECT_EQ("SETRO001", ReplyId(g.ReadReply()));
    }
    EXPECT_EQ(old, ReadAll(program.SetupPath()));
    EXPECT_TRUE(program.Alive());
    program.Stop();

    // Without Setup.ini the defaults hold: the system picks the port, and the
    // readings go below the program folder.
    fs::remove(program.SetupPath());
    ASSERT_TRUE(program.Start(-1)) << program.Output();
    const int chosen = program.Port();
    ASSERT_NE(0, chosen);
    {
        LoopbackClient g(chosen);
        DataFrame f = NumberedFrame("SETNO001", 1);
        ASSERT_TRUE(g.Send(Bytes(f)));
        EXPECT_EQ("SETNO001", ReplyId(g.ReadReply()));
        // The default time form is text, so only the file is looked for.
        EXPECT_TRUE(
            WaitFor([&] { return fs::exists(DayFilePath(program.Folder(), "SETNO001")); }, 5000));
    }
    EXPECT_TRUE(program.Alive());
    EXPECT_EQ("", program.SanitizerReport());
}

// The installed case: a program folder nobody may write. Setup.ini is made in
// the user's XDG config folder and the readings go to the XDG data folder;
// nothing is written beside the program.
TEST(SettingsFaults, ReadOnlyProgramFolderKeepsSettingsAndRecordsInTheUsersFolders) {
    if (!IsRoot()) {
        GTEST_SKIP() << "a read-only mount needs root";
    }
    TempDir tmp;
    const std::string err = tmp.Mount("program", "size=256m,mode=0755");
    if (!err.empty()) {
        GTEST_SKIP() << err;
    }
    Program program(tmp);
    ASSERT_TRUE(RemountTmpfs(tmp.Path() + "/program", true, "size=256m"));
    const std::string home = tmp.Sub("home");
    program.SetEnv("HOME", home);
    program.SetEnv("XDG_CONFIG_HOME", std::nullopt);
    program.SetEnv("XDG_DATA_HOME", std::nullopt);
    const std::set<std::string> before = Tree(program.Folder());

    ASSERT_TRUE(program.Start(-1)) << program.Output();
    const std::string data = home + "/.local/share/stowline/";
    {
        LoopbackClient g(program.Port());
        ASSERT_TRUE(g.Send(Bytes(NumberedFrame("XDGRO001", 1))));
        EXPECT_EQ("XDGRO001", ReplyId(g.ReadReply()));
        EXPECT_TRUE(WaitFor([&] { return fs::exists(DayFilePath(data, "XDGRO001")); }, 5000))
            << program.Output();
    }
    // Made on the first start by the Port write-back of the start-up.
    EXPECT_EQ("[setup]\r\nPort=\r\n", ReadAll(home + "/.config/stowline/Setup.ini"));
    EXPECT_EQ(before, Tree(program.Folder()));
    EXPECT_TRUE(program.Alive());
    program.Stop();
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
