// Setup.ini texts as people write them, against the real program: each must
// mean one thing whatever the working directory, and keep its spelling.
#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

std::string Utf16Be(const std::string& ascii) {
    std::string out = "\xFE\xFF";
    for (const char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

TEST(SetupTexts, EachMeansOneThingWhateverTheWorkingDirectory) {
    struct Case {
        std::string name;
        std::string workingDir;  // "tmp/<name>" or an absolute folder
        std::string setup;       // "<port>" stands for the port
        std::string backup;      // relative to the program folder
        std::string said;        // a line on stderr that must come, or ""
        bool utf16be = false;
    };
    const std::string unix = "SaveAsUnixFormat=1\r\n";
    const Case cases[] = {
        {"relative path, from one folder", "tmp/a",
         "[setup]\r\npath=./data/\r\nPort=<port>\r\n" + unix, "./data/", ""},
        {"relative path, from the root as under systemd", "/",
         "[setup]\r\npath=./data/\r\nPort=<port>\r\n" + unix, "./data/", ""},
        {"relative path up and over", "tmp/b",
         "[setup]\r\npath=../beside/\r\nPort=<port>\r\n" + unix, "../beside/", ""},
        {"\"..\" out of the named folder", "tmp/c",
         "[setup]\r\npath=data/../../../\r\nPort=<port>\r\n" + unix, "",
         "stowline: path=data/../../../ in Setup.ini leaves its folder"},
        {"SaveBySensors=2", "tmp/d", "[setup]\r\nPort=<port>\r\nSaveBySensors=2\r\n" + unix, "",
         "stowline: SaveBySensors=2 in "},
        {"blanks around =", "tmp/e",
         "[setup]\r\nPort = <port>\r\npath =  ./spaced/ \r\nSaveAsUnixFormat = 1\r\n", "./spaced/",
         ""},
        {"UTF-16BE", "tmp/f", "[setup]\r\nPort=<port>\r\npath=./wide/\r\n" + unix, "./wide/", "",
         true},
    };
    for (const Case& c : cases) {
        ProgramSetup setup;
        auto& [tmp, program, backupUnused, port] = setup;
        std::string text = c.setup;
        text.replace(text.find("<port>"), 6, std::to_string(port));
        const std::string bytes = c.utf16be ? Utf16Be(text) : text;
        WriteFile(program.SetupPath(), bytes);
        program.workingDir =
            c.workingDir[0] == '/' ? c.workingDir : tmp.Sub(c.workingDir.substr(4));
        program.args = {"--headless"};
        // The backup folder is the user's to make; the program makes what is below it.
        fs::create_directories(program.Folder() + c.backup);
        ASSERT_TRUE(program.Start(port)) << c.name << "\n" << program.Output();

        const DataFrame f = NumberedFrame("TEXT0001", 1);
        LoopbackClient g(port);
        ASSERT_TRUE(g.Send(Bytes(f))) << c.name;
        EXPECT_EQ(f.id, ReplyId(g.ReadReply())) << c.name;
        const std::string backup = program.Folder() + c.backup;
        const std::string day = DayFilePath(backup, f.id);
        EXPECT_TRUE(WaitFor([&] { return ScanDayFiles(backup).files[day] == f.Lines(); }, 5000))
            << c.name << ": not in " << day << "\n"
            << program.Output();
        if (!c.said.empty()) {
            EXPECT_NE(std::string::npos, program.Output().find(c.said))
                << c.name << program.Output();
        }
        // Nothing was made beside the program's and the test's folders.
        EXPECT_FALSE(fs::exists(fs::path(tmp.Path()).parent_path() / "Korvane")) << c.name;
        EXPECT_FALSE(
            fs::exists(fs::path(c.workingDir[0] == '/' ? c.workingDir : tmp.Path()) / "data"))
            << c.name;
        program.Stop();
        // The start-up's write of Port keeps the file's spelling and encoding.
        const std::string after = ReadAll(program.SetupPath());
        EXPECT_EQ(bytes, after) << c.name;
        EXPECT_EQ("", program.SanitizerReport()) << c.name;
    }
}

}  // namespace
}  // namespace stowline::faults

namespace stowline::faults {
namespace {

std::string Utf16LeWithoutMark(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Setup.ini texts that used to stop recording without a word: each case
// either records (the gateway gets its reply, its lines are in the day file)
// or says why on stderr, and the file is left byte for byte as it was.
TEST(SetupTexts, UnreadableOrOddFilesRecordOrSayWhyAndAreNeverRewritten) {
    enum class Put { kText, kFolder, kFifo, kDanglingLink };
    struct Case {
        std::string name;
        Put put;
        std::string setup;  // "<port>" and "<backup>" stand for the test's own
        std::string said;   // a line on stderr that must come, or ""
        bool records;
        std::string dayFolder = "<backup>";  // where the day files must be
        bool wide = false;                   // written as UTF-16LE without a mark
    };
    const std::string unix = "SaveAsUnixFormat=1";
    const Case cases[] = {
        {"a folder in its place", Put::kFolder, "",
         "Setup.ini is a folder, not a file: running on the defaults", false},
        {"a FIFO in its place", Put::kFifo, "",
         "Setup.ini is a FIFO, not a file: running on the defaults", false},
        {"a link to nothing", Put::kDanglingLink, "", "Setup.ini is a symbolic link to nothing",
         false},
        {"CR-only line ends", Put::kText, "[setup]\rpath=<backup>\rPort=<port>\r" + unix + "\r", "",
         true},
        {"UTF-16 without byte-order mark", Put::kText,
         "[setup]\r\npath=<backup>\r\nPort=<port>\r\n" + unix + "\r\n", "", true, "<backup>", true},
        {"[Setup]", Put::kText, "[Setup]\r\npath=<backup>\r\nPort=<port>\r\n" + unix + "\r\n", "",
         true},
        {"a blank after the header", Put::kText,
         "[setup] \r\npath=<backup>\r\nPort=<port>\r\n" + unix + "\r\n", "", true},
        {"Port and port: the first is read and written", Put::kText,
         "[setup]\r\npath=<backup>\r\nPort=<port>\r\nport=1\r\n" + unix + "\r\n", "", true},
        {"a last line that ends in CR", Put::kText,
         "[setup]\r\npath=<backup>\r\n" + unix + "\r\nPort=<port>\r", "", true},
        {"path without trailing separator", Put::kText,
         "[setup]\r\npath=<backup>data\r\nPort=<port>\r\n" + unix + "\r\n",
         "does not end in /: taken as the folder ", true, "<backup>data/"},
    };
    for (const Case& c : cases) {
        ProgramSetup setup;
        auto& [tmp, program, backup, port] = setup;
        const std::string path = program.SetupPath();
        fs::remove(path);
        auto fill = [&](std::string text) {
            for (const auto& [mark, value] :
                 {std::pair<std::string, std::string>{"<port>", std::to_string(port)},
                  {"<backup>", backup}}) {
                for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
                    text.replace(at, mark.size(), value);
                }
            }
            return text;
        };
        const std::string bytes = c.wide ? Utf16LeWithoutMark(fill(c.setup)) : fill(c.setup);
        switch (c.put) {
            case Put::kText:
                WriteFile(path, bytes);
                break;
            case Put::kFolder:
                fs::create_directory(path);
                break;
            case Put::kFifo:
                ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644)) << c.name;
                break;
            case Put::kDanglingLink:
                fs::create_symlink(tmp.Path() + "/nowhere/Setup.ini", path);
                break;
        }
        // The backup folder is the user's to make; the program makes what is below it.
        fs::create_directories(fill(c.dayFolder));
        program.args = {"--headless"};
        ASSERT_TRUE(program.Start(c.records ? port : -1)) << c.name << "\n" << program.Output();
        if (c.records) {
            const DataFrame f = NumberedFrame("ODDSET01", 1);
            LoopbackClient g(port);
            ASSERT_TRUE(g.Send(Bytes(f))) << c.name;
            EXPECT_EQ(f.id, ReplyId(g.ReadReply())) << c.name << "\n" << program.Output();
            const std::string folder = fill(c.dayFolder);
            EXPECT_TRUE(WaitFor(
                [&] { return ScanDayFiles(folder).files[DayFilePath(folder, f.id)] == f.Lines(); },
                5000))
                << c.name << ": not in " << DayFilePath(folder, f.id) << "\n"
                << program.Output();
        }
        if (!c.said.empty()) {
            const std::string out = program.Output();
            EXPECT_NE(std::string::npos, out.find(c.said)) << c.name << "\n" << out;
            EXPECT_EQ(out.find(c.said), out.rfind(c.said)) << c.name << ": said more than once";
        }
        program.Stop();
        switch (c.put) {
            case Put::kText:
                EXPECT_EQ(bytes, ReadAll(path)) << c.name << ": the file was rewritten";
                break;
            case Put::kFolder:
                EXPECT_TRUE(fs::is_directory(path) && fs::is_empty(path)) << c.name;
                break;
            case Put::kFifo:
                EXPECT_TRUE(fs::is_fifo(path)) << c.name;
                break;
            case Put::kDanglingLink:
                EXPECT_TRUE(fs::is_symlink(path)) << c.name;
                EXPECT_FALSE(fs::exists(tmp.Path() + "/nowhere")) << c.name;
                break;
        }
        EXPECT_EQ("", program.SanitizerReport()) << c.name;
    }
}

// A Setup.ini that could be read at one start and not at the next: the
// program runs on the settings it last read (the gateways' port), says so,
// and leaves the file alone.
TEST(SetupTexts, UnreadableFileRunsOnTheSettingsLastRead) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    program.args = {"--headless"};
    ASSERT_TRUE(program.Start(port)) << program.Output();
    program.Stop();
    const std::string path = program.SetupPath();
    const std::string text = ReadAll(path);
    fs::rename(path, tmp.File("Setup.ini.moved"));
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0644));

    ASSERT_TRUE(program.Start(port)) << program.Output();
    {
        const DataFrame f = NumberedFrame("LASTRD01", 1);
        LoopbackClient g(port);
        ASSERT_TRUE(g.Send(Bytes(f)));
        EXPECT_EQ(f.id, ReplyId(g.ReadReply()));
        EXPECT_TRUE(WaitFor(
            [&] { return ScanDayFiles(backup).files[DayFilePath(backup, f.id)] == f.Lines(); },
            5000))
            << program.Output();
    }
    EXPECT_NE(std::string::npos,
              program.Output().find("Setup.ini is a FIFO, not a file: running on the settings "
                                    "last read from it"))
        << program.Output();
    program.Stop();
    EXPECT_TRUE(fs::is_fifo(path));
    EXPECT_EQ(text, ReadAll(tmp.File("Setup.ini.moved")));
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
