// Random and hostile bytes on many connections against the real program: the
// fuzz corpus replayed over TCP, random bytes, frames with LEN up to 9999,
// thousands of connections that close without a byte, bursts beyond the 99
// slots. The program stays up, its memory stays bounded, and a good frame
// afterwards is answered and recorded.
#include <gtest/gtest.h>

#include <random>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// Plays a corpus file as the fuzz target reads it: an operation byte picks
// connection 1 to 4 and either closes it (top bits 11) or sends a count byte's
// worth of bytes on it (plus one when bit 6 is set), each send its own write.
void ReplayCorpusFile(int port, const std::string& bytes) {
    std::unique_ptr<LoopbackClient> conns[4];
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto h = static_cast<unsigned char>(bytes[at++]);
        std::unique_ptr<LoopbackClient>& c = conns[h & 3];
        if ((h & 0xC0) == 0xC0) {
            c.reset();
            continue;
        }
        if (at >= bytes.size()) {
            break;
        }
        std::size_t count = static_cast<unsigned char>(bytes[at++]) + ((h & 0x40) != 0 ? 1 : 0);
        count = std::min(count, bytes.size() - at);
        if (!c) {
            c = std::make_unique<LoopbackClient>(port);
        }
        c->Send(bytes.substr(at, count));
        at += count;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// One round of everything hostile.
void HostileRound(int port, std::mt19937& rng) {
    const fs::path corpus = fs::path(STOWLINE_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
    for (const auto& e : fs::directory_iterator(corpus)) {
        ReplayCorpusFile(port, ReadAll(e.path().string()));
    }
    // Random bytes, in writes of random sizes, on 40 connections at once.
    {
        std::vector<std::unique_ptr<LoopbackClient>> conns;
        for (int i = 0; i < 40; ++i) {
            conns.push_back(std::make_unique<LoopbackClient>(port));
        }
        std::uniform_int_distribution<int> byte(0, 255), size(1, 700);
        for (int k = 0; k < 20; ++k) {
            for (auto& c : conns) {
                std::string junk(static_cast<std::size_t>(size(rng)), '\0');
                for (char& ch : junk) {
                    ch = static_cast<char>(byte(rng));
                }
                c->Send(junk);
            }
        }
    }
    // Frames that announce long bodies, with right and wrong checksums, and
    // LEN fields that are negative or no number.
    for (const std::string len : {"0236", "0999", "5000", "9999", "-001", "-999", "abcd", " 12"}) {
        LoopbackClient g(port);
        const int n = std::atoi(len.c_str()) > 0 ? std::atoi(len.c_str()) : 40;
        const std::string body(static_cast<std::size_t>(n), '#');
        g.Send(GatewayFrame("HOSTILE1", body, 0x31, false, len));
        g.Send(GatewayFrame("HOSTILE1", body, 0x31, true, len));
    }
    // Hundreds of connections that close without a byte, in bursts beyond
    // the 99 slots, and half-closed ones.
    for (int b = 0; b < 2; ++b) {
        ConnectionBurst(port, 150, 1000);
    }
    for (int i = 0; i < 60; ++i) {
        LoopbackClient g(port);
        g.ShutdownWrite();
    }
}

TEST(HostileInput, ProgramStaysUpWithBoundedMemoryAndRecordsAGoodFrameAfterwards) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    ASSERT_TRUE(program.Start(port)) << program.Output();

    // One gateway stays connected throughout, as in the field: the link stays
    // up while the hostile connections come and go.
    LoopbackClient anchor(port);
    ASSERT_TRUE(anchor.Send(Bytes(NumberedFrame("ANCHOR01", 1))));
    ASSERT_EQ("ANCHOR01", ReplyId(anchor.ReadReply()));
    std::mt19937 rng(20240305);
    HostileRound(port, rng);  // warms up what the program keeps for good
    ASSERT_TRUE(program.Alive()) << program.Output();
    // Let the last closes be handled before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long first = program.Rss();
    for (int round = 0; round < 2; ++round) {
        HostileRound(port, rng);
        ASSERT_TRUE(program.Alive()) << "ended in round " << round << "\n" << program.Output();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long last = program.Rss();
    std::printf("resident memory after the first round %ld kB, after two more %ld kB\n", first,
                last);
    EXPECT_LT(last - first, 8 * 1024) << "memory grows with hostile input";

    LoopbackClient good(port);
    ASSERT_TRUE(good.Connected());
    const DataFrame f = NumberedFrame("GOOD0001", 1, 2, 3);
    ASSERT_TRUE(good.Send(Bytes(f)));
    EXPECT_EQ("GOOD0001", ReplyId(good.ReadReply()));
    EXPECT_TRUE(WaitFor(
        [&] {
            const DayScan scan = ScanDayFiles(backup);
            auto it = scan.files.find(DayFilePath(backup, "GOOD0001"));
            return it != scan.files.end() && it->second == f.Lines();
        },
        5000));
    // Nothing was written outside the record root.
    for (const std::string& entry : Tree(backup)) {
        EXPECT_EQ(0u, entry.rfind("Korvane", 0)) << entry;
    }
    EXPECT_TRUE(program.Alive());
    EXPECT_EQ("", program.SanitizerReport());
}

// VmStk of a process in kB: how deep its stack has ever been.
long StackKb(pid_t pid) {
    return StatusKb(pid, "VmStk:");
}

// With 98 gateways connected, one that reconnects over and over fills the
// last slot each time. Nobody is there to press OK: the program must not pile
// up one open "Overflow ListenSocket " box (and its nested loop) per fill.
TEST(HostileInput, TableFilledOverAndOverDoesNotPileUpNestedBoxes) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    ASSERT_TRUE(program.Start(port)) << program.Output();
    std::vector<std::unique_ptr<LoopbackClient>> held;
    for (int i = 0; i < 98; ++i) {
        held.push_back(std::make_unique<LoopbackClient>(port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = StackKb(program.Pid());
    for (int i = 0; i < 300; ++i) {
        LoopbackClient g(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = StackKb(program.Pid());
    EXPECT_LT(after - before, 256)
        << "stack " << before << " kB before, " << after << " kB after 300 fills of the table";
    held.clear();
    LoopbackClient good(port);
    ASSERT_TRUE(good.Send(Bytes(NumberedFrame("GOOD0002", 1))));
    EXPECT_EQ("GOOD0002", ReplyId(good.ReadReply()));
    EXPECT_TRUE(program.Alive());
}

}  // namespace
}  // namespace stowline::faults
