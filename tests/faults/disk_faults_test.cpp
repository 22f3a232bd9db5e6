// File-system faults under the real program: a full disk, a backup folder
// that is read-only, missing or removed, a day file locked by another process.
// Each sets the fault up for real and checks that every frame is either
// recorded whole or reported with its file and reason, that nothing goes
// elsewhere, that the program keeps serving, and that recording resumes.
#include <gtest/gtest.h>

#include "settings/lang_ini.h"
#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

class DiskFaults : public ::testing::Test {
  protected:
    // Starts the program on a free port with `backup` (ending in "/").
    void StartProgram(const std::string& backup) {
        backup_ = backup;
        port_ = FreePort();
        program_.WriteSetup(port_, backup_);
        ASSERT_TRUE(program_.Start(port_)) << program_.Output();
        started_ = true;
    }
    // A frame from a new connection is answered with the time: still serving.
    void ExpectServing(const std::string& id) {
        LoopbackClient g(port_);
        ASSERT_TRUE(g.Connected());
        ASSERT_TRUE(g.Send(Bytes(NumberedFrame(id, 1))));
        EXPECT_EQ(id, ReplyId(g.ReadReply())) << "no WSetTime reply: the program stopped serving";
    }
    void TearDown() override {
        if (started_) {
            EXPECT_TRUE(program_.Alive()) << "the program ended\n" << program_.Output();
        }
        EXPECT_EQ("", program_.SanitizerReport());
        if (backup_.empty()) {
            return;
        }
        const DayScan scan = ScanDayFiles(backup_);
        for (const std::string& p : scan.problems) {
            ADD_FAILURE() << p;
        }
        const std::multiset<std::string> all = scan.AllLines();
        for (const std::string& line : all) {
            EXPECT_EQ(1u, all.count(line)) << "recorded more than once: " << line;
        }
    }
    // The reports naming `path`, and whether each gives `reason`.
    std::vector<std::string> ReportsFor(const std::string& path) const {
        std::vector<std::string> out;
        for (const std::string& r : program_.FileErrors()) {
            if (r.rfind(path + ": ", 0) == 0) {
                out.push_back(r.substr(path.size() + 2));
            }
        }
        return out;
    }

    TempDir tmp_;
    Program program_{tmp_};
    int port_ = 0;
    bool started_ = false;
    std::string backup_;
};

TEST_F(DiskFaults, FullDiskReportsEachLostFrameKeepsServingAndRecordsOnceFreed) {
    if (!IsRoot()) {
        GTEST_SKIP() << "mounting a size-limited tmpfs needs root (CI runs the tests as root)";
    }
    const std::string err = tmp_.Mount("disk", "size=256k,mode=0755");
    if (!err.empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << err;
    }
    StartProgram(tmp_.Path() + "/disk/");
    const std::vector<std::string> ids = {"FULL0001", "FULL0002"};
    LoopbackClient a(port_), b(port_);
    LoopbackClient* gw[2] = {&a, &b};
    // Frames of 24 lines (about 0.8 kB in one write), so that writes cross
    // page boundaries of the full file system and some are cut short by it.
    int seq = 0;
    std::vector<DataFrame> before, during, after;
    for (int i = 0; i < 4; ++i) {
        for (int g = 0; g < 2; ++g) {
            before.push_back(NumberedFrame(ids[g], ++seq, 3, 8));
            ASSERT_EQ(Outcome::Recorded, SendFrame(program_, *gw[g], before.back(), backup_));
        }
    }
    ASSERT_EQ(ids[0], ReplyId(a.ReadReply()));

    const std::string filler = FillDisk(tmp_.Path() + "/disk");
    std::map<std::string, int> lost;  // day file -> frames reported lost
    for (int i = 0; i < 12; ++i) {
        for (int g = 0; g < 2; ++g) {
            during.push_back(NumberedFrame(ids[g], ++seq, 3, 8));
            const Outcome o = SendFrame(program_, *gw[g], during.back(), backup_);
            ASSERT_NE(Outcome::Nothing, o) << "frame " << seq << " neither recorded nor reported";
            if (o == Outcome::Reported) {
                ++lost[DayFilePath(backup_, ids[g])];
            }
        }
    }
    ASSERT_FALSE(lost.empty()) << "the full disk took every frame: the fault was not set up";
    ExpectServing("FULL0003");

    fs::remove(filler);
    for (int i = 0; i < 4; ++i) {
        for (int g = 0; g < 2; ++g) {
            after.push_back(NumberedFrame(ids[g], ++seq, 3, 8));
            EXPECT_EQ(Outcome::Recorded, SendFrame(program_, *gw[g], after.back(), backup_))
                << "frame " << seq << " after space was freed";
        }
    }

    // Frames of the full period are whole or absent; the absent ones are the
    // reported ones, each named by its file with the system's reason.
    const std::multiset<std::string> all = ScanDayFiles(backup_).AllLines();
    std::map<std::string, int> absent;
    for (const DataFrame& f : during) {
        const std::vector<std::string> lines = f.Lines();
        const auto found = std::count_if(lines.begin(), lines.end(),
                                         [&](const std::string& l) { return all.count(l) != 0; });
        EXPECT_TRUE(found == 0 || found == static_cast<long>(lines.size()))
            << "frame " << f.stamp << " recorded in part: " << found << " of " << lines.size();
        absent[DayFilePath(backup_, f.id)] += found == 0 ? 1 : 0;
    }
    for (const auto& [path, n] : lost) {
        const std::vector<std::string> reasons = ReportsFor(path);
        EXPECT_EQ(static_cast<std::size_t>(n), reasons.size()) << path;
        EXPECT_EQ(n, absent[path]) << path;
        for (const std::string& r : reasons) {
            EXPECT_NE(std::string::npos, r.find(std::strerror(ENOSPC))) << r;
        }
    }
    for (const auto* phase : {&before, &after}) {
        for (const DataFrame& f : *phase) {
            for (const std::string& l : f.Lines()) {
                EXPECT_EQ(1u, all.count(l)) << l;
            }
        }
    }
}

TEST_F(DiskFaults, SettingsWriteOnAFullDiskLeavesTheOldFileWhole) {
    if (!IsRoot()) {
        GTEST_SKIP() << "mounting a size-limited tmpfs needs root (CI runs the tests as root)";
    }
    const std::string err = tmp_.Mount("disk", "size=64k,mode=0755");
    if (!err.empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << err;
    }
    const std::string disk = tmp_.Path() + "/disk/";
    const std::string setup = disk + "Setup.ini";
    const std::string old = "; hand-written\r\n[setup]\r\npath=/data/\r\nPort=5000\r\n";
    WriteFile(setup, old);
    CLangIni ini;
    ini.SetFileName(setup);
    ASSERT_TRUE(ini.Load());
    const std::string filler = FillDisk(tmp_.Path() + "/disk");

    const std::string longPath = "/" + std::string(3000, 'p') + "/";
    ASSERT_TRUE(ini.SetValue("setup", "path", longPath, true));
    EXPECT_FALSE(ini.WriteValue("setup", "path", longPath));
    EXPECT_EQ(old, ReadAll(setup));
    EXPECT_TRUE(ini.GetValue("setup", "path") == longPath) << "the new value is kept in memory";
    EXPECT_EQ((std::set<std::string>{"Setup.ini", "filler"}), Tree(disk))
        << "a temporary file was left behind";

    fs::remove(filler);
    EXPECT_TRUE(ini.WriteValue("setup", "path", longPath));
    CLangIni next;
    next.SetFileName(setup);
    EXPECT_TRUE(ReadStartupSettings(next, "/prog/").backupFolder == longPath);
    EXPECT_EQ("5000", next.GetValue("setup", "Port"));
}

// A backup folder that cannot take files: each case breaks it, checks that a
// frame is reported and nothing is written anywhere, then mends it and checks
// that the next frame is recorded.
struct FolderCase {
    const char* name;
    const char* folder;  // below the test's folder; the backup folder is it + "/"
    std::function<std::string(TempDir&, const std::string&)> prepare;  // "" or why skipped
    std::function<void(TempDir&, const std::string&)> breakIt;
    std::function<void(TempDir&, const std::string&)> mend;
    int errnoValue;
    bool recordsFirst;  // a frame is recorded before the folder breaks
    bool keepsLines;    // and its lines are still there once it is mended
};

TEST_F(DiskFaults, UnwritableOrMissingBackupFolderIsReportedAndRecordingResumes) {
    const std::vector<FolderCase> cases = {
        {"read-only mount", "ro",
         [](TempDir& t, const std::string&) {
             if (!IsRoot()) {
                 return std::string("a read-only mount needs root");
             }
             return t.Mount("ro", "size=1m,mode=0755");
         },
         [](TempDir&, const std::string& f) { ASSERT_TRUE(RemountTmpfs(f, true, "size=1m")); },
         [](TempDir&, const std::string& f) { ASSERT_TRUE(RemountTmpfs(f, false, "size=1m")); },
         EROFS, true, true},
        // No day file yet: the folders cannot be made, and the report says why.
        {"read-only mount before the first reading", "ro-empty",
         [](TempDir& t, const std::string& f) {
             if (!IsRoot()) {
                 return std::string("a read-only mount needs root");
             }
             const std::string why = t.Mount("ro-empty", "size=1m,mode=0755");
             if (why.empty() && !RemountTmpfs(f, true, "size=1m")) {
                 return std::string("cannot remount read-only");
             }
             return why;
         },
         [](TempDir&, const std::string&) {},
         [](TempDir&, const std::string& f) { ASSERT_TRUE(RemountTmpfs(f, false, "size=1m")); },
         EROFS, false, false},
        {"parent is a plain file", "plain/sub",
         [](TempDir& t, const std::string&) {
             WriteFile(t.Path() + "/plain", "not a folder\n");
             return std::string();
         },
         [](TempDir&, const std::string&) {},
         [](TempDir& t, const std::string& f) {
             fs::remove(t.Path() + "/plain");
             fs::create_directories(f);
         },
         ENOTDIR, false, false},
        {"removed while running", "gone",
         [](TempDir& t, const std::string&) {
             t.Sub("gone");
             return std::string();
         },
         [](TempDir&, const std::string& f) { fs::remove_all(f); },
         [](TempDir&, const std::string& f) { fs::create_directories(f); }, ENOENT, true, false},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        Program program(tmp);
        const std::string folder = tmp.Path() + "/" + c.folder;
        const std::string skip = c.prepare(tmp, folder);
        if (!skip.empty()) {
            std::printf("[  SKIPPED ] case \"%s\": %s\n", c.name, skip.c_str());
            continue;
        }
        const std::string backup = folder + "/";
        const int port = FreePort();
        program.WriteSetup(port, backup);
        ASSERT_TRUE(program.Start(port)) << program.Output();
        LoopbackClient g(port);
        int seq = 0;
        if (c.recordsFirst) {
            ASSERT_EQ(Outcome::Recorded,
                      SendFrame(program, g, NumberedFrame("FOLD0001", ++seq), backup));
        }
        c.breakIt(tmp, folder);
        const std::set<std::string> treeBefore = Tree(tmp.Path());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Outcome::Reported,
                      SendFrame(program, g, NumberedFrame("FOLD0001", ++seq), backup));
        }
        std::set<std::string> treeAfter = Tree(tmp.Path());
        treeAfter.erase("program-output.txt");
        std::set<std::string> expected = treeBefore;
        expected.erase("program-output.txt");
        EXPECT_EQ(expected, treeAfter) << "the program wrote somewhere while the folder was broken";

        const std::string day = DayFilePath(backup, "FOLD0001");
        const std::vector<std::string> reports = program.FileErrors();
        ASSERT_EQ(3u, reports.size()) << program.Output();
        for (const std::string& r : reports) {
            EXPECT_EQ(day + ": ", r.substr(0, day.size() + 2));
            EXPECT_NE(std::string::npos, r.find(std::strerror(c.errnoValue))) << r;
        }
        {
            LoopbackClient other(port);
            ASSERT_TRUE(other.Send(Bytes(NumberedFrame("FOLD0002", 1))));
            EXPECT_EQ("FOLD0002", ReplyId(other.ReadReply())) << "stopped serving";
            // Its frame fails too, told just after the reply: waited for, or
            // that line would be taken for the next frame's.
            EXPECT_TRUE(
                WaitFor([&] { return program.FileErrors().size() == reports.size() + 1; }, 5000))
                << program.Output();
        }

        c.mend(tmp, folder);
        const DataFrame next = NumberedFrame("FOLD0001", ++seq);
        EXPECT_EQ(Outcome::Recorded, SendFrame(program, g, next, backup));
        DayScan scan = ScanDayFiles(backup);
        EXPECT_TRUE(scan.problems.empty());
        EXPECT_EQ((c.keepsLines ? 2u : 0u) + next.Lines().size(), scan.files[day].size());
        EXPECT_TRUE(program.Alive());
        EXPECT_EQ("", program.SanitizerReport());
    }
}

TEST_F(DiskFaults, DayFileLockedByAnotherProcessFailsOnlyThatFile) {
    StartProgram(tmp_.Sub("backup") + "/");
    LoopbackClient a(port_), b(port_);
    int seq = 0;
    ASSERT_EQ(Outcome::Recorded, SendFrame(program_, a, NumberedFrame("LOCK000A", ++seq), backup_));
    ASSERT_EQ(Outcome::Recorded, SendFrame(program_, b, NumberedFrame("LOCK000B", ++seq), backup_));
    const std::string fileA = DayFilePath(backup_, "LOCK000A");
    const std::string fileB = DayFilePath(backup_, "LOCK000B");

    std::vector<DataFrame> lostA, keptB;
    {
        LockHolder lock(fileA);
        ASSERT_TRUE(lock.Locked());
        for (int i = 0; i < 3; ++i) {
            lostA.push_back(NumberedFrame("LOCK000A", ++seq));
            EXPECT_EQ(Outcome::Reported, SendFrame(program_, a, lostA.back(), backup_));
            keptB.push_back(NumberedFrame("LOCK000B", ++seq));
            EXPECT_EQ(Outcome::Recorded, SendFrame(program_, b, keptB.back(), backup_));
        }
    }
    const DataFrame later = NumberedFrame("LOCK000A", ++seq);
    EXPECT_EQ(Outcome::Recorded, SendFrame(program_, a, later, backup_));

    const std::vector<std::string> reports = ReportsFor(fileA);
    EXPECT_EQ(3u, reports.size()) << program_.Output();
    EXPECT_EQ(reports.size(), program_.FileErrors().size()) << "only the locked file is reported";
    for (const std::string& r : reports) {
        EXPECT_NE(std::string::npos, r.find("locked")) << r;
    }
    DayScan scan = ScanDayFiles(backup_);
    EXPECT_EQ(2u + 2u, scan.files[fileA].size()) << "the first and the last frame of A";
    EXPECT_EQ(2u + 3u * 2u, scan.files[fileB].size());
    const std::multiset<std::string> all = scan.AllLines();
    for (const DataFrame& f : lostA) {
        for (const std::string& l : f.Lines()) {
            EXPECT_EQ(0u, all.count(l)) << "written through the lock: " << l;
        }
    }
}

}  // namespace
}  // namespace stowline::faults
