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
