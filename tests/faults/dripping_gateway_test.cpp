// A gateway behind a slow link or a serial-to-TCP converter: its frames reach
// the real program in pieces of any size, down to single bytes.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

TEST(DrippingGateway, EveryFrameIsRecordedOnceAndTheFirstIsAnsweredWithItsWholeId) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    ASSERT_TRUE(program.Start(port)) << program.Output();

    LoopbackClient gateway(port);
    ASSERT_TRUE(gateway.Connected());
    const int one = 1;
    ::setsockopt(gateway.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Each write waits a moment, so that the program reads each one alone.
    const auto drip = [&](const std::string& bytes, std::size_t piece) {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            ASSERT_TRUE(gateway.Send(bytes.substr(at, piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };

    std::vector<std::string> expected;
    const DataFrame first = NumberedFrame("DRIP0001", 1);
    drip(Bytes(first), 1);
    EXPECT_EQ("DRIP0001", ReplyId(gateway.ReadReply()));
    expected = first.Lines();
    // Then frames of up to eight records (256 bytes) in pieces of 1 to 60 bytes,
    // cut anywhere: inside the header, between checksum and EOF, across frames.
    std::string stream;
    for (int seq = 2; seq <= 13; ++seq) {
        const DataFrame f = NumberedFrame("DRIP0001", seq, 1 + seq % 8, seq % 8 == 7 ? 3 : 2);
        stream += Bytes(f);
        const std::vector<std::string> lines = f.Lines();
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    ASSERT_GT(stream.size(), 1000u);
    std::uint32_t seed = 99;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t size = 1 + (seed >> 16) % 60;
        drip(stream.substr(at, size), size);
        at += size;
    }

    const std::string file = DayFilePath(backup, "DRIP0001");
    EXPECT_TRUE(WaitFor(
        [&] {
            const DayScan scan = ScanDayFiles(backup);
            const auto it = scan.files.find(file);
            return it != scan.files.end() && it->second.size() >= expected.size();
        },
        10000));
    const DayScan scan = ScanDayFiles(backup);
    EXPECT_TRUE(scan.problems.empty()) << scan.problems.front();
    ASSERT_EQ(1u, scan.files.count(file)) << program.Output();
    EXPECT_EQ(expected, scan.files.at(file));
    EXPECT_TRUE(program.Alive());
    EXPECT_EQ("", program.SanitizerReport());
}

}  // namespace
}  // namespace stowline::faults
