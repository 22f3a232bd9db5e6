// Any bytes at all as Setup.ini: random files, very long lines and very many
// entries load without a crash (ASan watches the reads), and a write into
// such a file still reads back while keeping the file's bytes.
#include <gtest/gtest.h>

#include <random>

#include "platform/profile_writer.h"
#include "platform/text_codec.h"
#include "settings/lang_ini.h"
#include "settings_support.h"

namespace stowline {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Bytes that matter to the line rules and both decoders, plus any byte. No
// letter of "setup" in either case, so the only such section is the writer's.
std::string RandomFile(std::mt19937& rng) {
    static const char kBytes[] =
        "[]=;# \t\r\n\0\xFF\xFE\x80\xBF\xC3\xBC\xD8\xDC\xF0\x9F"
        "aPo";
    static const std::string kAlphabet(kBytes, sizeof kBytes - 1);
    std::uniform_int_distribution<int> length(0, 600);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(kAlphabet.size()));
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::string out = (rng() % 4 == 0) ? "\xFF\xFE" : "";
    for (int n = length(rng); n > 0; --n) {
        int i = pick(rng);
        char c =
            i < static_cast<int>(kAlphabet.size()) ? kAlphabet[i] : static_cast<char>(anyByte(rng));
        if (std::string_view("setupSETUP").find(c) != std::string_view::npos) {
            c = 'x';
        }
        out.push_back(c);
    }
    return out;
}

TEST(SettingsRobustness, RandomBytesLoadAndTakeAWrite) {
    std::mt19937 rng(20240305);
    TempDir dir;
    const std::string file = dir.File("Setup.ini");
    for (int round = 0; round < 3000; ++round) {
        std::string junk = RandomFile(rng);
        WriteBytes(file, junk);
        CLangIni ini;
        ini.SetFileName(file);
        StartupSettings s = ReadStartupSettings(ini, "/prog/");
        ASSERT_EQ(s.backupFolder, "/prog/") << "round " << round;

        std::string written = platform::ApplyProfileWrite(junk, "setup", "Port", "1234");
        // Nothing of the old bytes is lost: they all come first (a UTF-16
        // file's odd last byte comes last).
        bool odd = platform::EncodingOfFile(junk) != platform::TextEncoding::kEightBit &&
                   junk.size() % 2 == 1;
        std::string kept = odd ? junk.substr(0, junk.size() - 1) : junk;
        ASSERT_EQ(written.compare(0, kept.size(), kept), 0) << "round " << round;
        if (odd) {
            ASSERT_EQ(written.back(), junk.back()) << "round " << round;
        }
        WriteBytes(file, written);
        CLangIni next;
        next.SetFileName(file);
        ASSERT_EQ(ReadStartupSettings(next, "/prog/").portText, "1234") << "round " << round;
    }
}

TEST(SettingsRobustness, LinesOfSeveralMegabytes) {
    TempDir dir;
    const std::string file = dir.File("Setup.ini");
    const std::string port(6 << 20, '7');
    WriteBytes(file, "[setup]\nPort=" + port + "\nSaveBySensors=1\n");
    CLangIni ini;
    ini.SetFileName(file);
    StartupSettings s = ReadStartupSettings(ini, "/prog/");
    EXPECT_EQ(s.portText, port);
    EXPECT_EQ(s.saveBySensors, 1);

    ASSERT_TRUE(platform::WriteProfileString("setup", "Port", "5000", file));
    EXPECT_EQ(ReadBytes(file), "[setup]\nPort=5000\nSaveBySensors=1\n");

    // One UTF-16 line of junk code units, no line feed anywhere.
    std::string wide = "\xFF\xFE";
    std::mt19937 rng(7);
    for (int i = 0; i < (4 << 20); ++i) {
        char c = static_cast<char>(rng() & 0xFF);
        wide.push_back(c == '\n' ? 'n' : c);
    }
    WriteBytes(file, wide);
    CLangIni u;
    u.SetFileName(file);
    EXPECT_EQ(ReadStartupSettings(u, "/prog/").portText, "");
    EXPECT_LE(u.SectionNames().size(), 1u);
}

TEST(SettingsRobustness, VeryManyEntriesLoadInLinearTime) {
    TempDir dir;
    std::string text = "[setup]\n";
    const int count = 300000;
    auto name = [](int i) {
        std::string n = "k";  // appended, not "k" + ..., which trips g++ 12's -Wrestrict
        n += std::to_string(i);
        return n;
    };
    for (int i = 0; i < count; ++i) {
        text += name(i) + "=" + std::to_string(i) + "\n";
    }
    text += "Port=5000\n";
    WriteBytes(dir.File("Setup.ini"), text);
    CLangIni ini;
    ini.SetFileName(dir.File("Setup.ini"));
    EXPECT_EQ(ReadStartupSettings(ini, "/prog/").portText, "5000");
    EXPECT_EQ(ini.FindKey(0, name(count - 1)), count - 1);
    EXPECT_EQ(ini.GetValue("setup", "k123"), "123");
}

}  // namespace
}  // namespace stowline
