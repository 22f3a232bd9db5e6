// Faults of the field against the real program: a stderr nobody reads,
// hostile bytes on their way to the terminal.
#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"

namespace stowline::faults {
namespace {

// Sends one frame on `gateway` and waits for the WSetTime reply it gets as
// the connection's first frame.
void ExpectReply(LoopbackClient& gateway, const DataFrame& frame) {
    ASSERT_TRUE(gateway.Send(Bytes(frame)));
    EXPECT_EQ(frame.id, ReplyId(gateway.ReadReply()));
}

bool Recorded(const std::string& backup, const DataFrame& frame) {
    return WaitFor(
        [&] {
            const DayScan scan = ScanDayFiles(backup);
            auto it = scan.files.find(DayFilePath(backup, frame.id));
            return it != scan.files.end() && it->second == frame.Lines();
        },
        5000);
}

// stderr and stdout are a pipe whose reader has gone. The program writes on
// start-up (no display) and for a file error; neither may end it.
TEST(FieldFaults, StderrPipeWithoutReaderEndsNothing) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    ::close(fds[0]);
    program.SetOutputFd(fds[1]);
    program.UnsetEnv({"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
    const bool started = program.Start(port);
    ::close(fds[1]);
    ASSERT_TRUE(started) << "ended on its start-up line";

    // A gateway ID that cannot be a file name: reported on stderr.
    LoopbackClient bad(port);
    ExpectReply(bad, NumberedFrame("BAD/GW01", 1));
    // The next frame on the same connection is handled after that report.
    const DataFrame good = NumberedFrame("PIPE0001", 2);
    ASSERT_TRUE(bad.Send(Bytes(good)));
    EXPECT_TRUE(Recorded(backup, good));
    ASSERT_TRUE(program.Alive()) << "ended writing the file error";
    LoopbackClient next(port);
    ExpectReply(next, NumberedFrame("PIPE0002", 1));
}

// Terminal control bytes in a gateway ID reach stderr only escaped.
TEST(FieldFaults, ControlBytesOfAGatewayIdAreEscapedOnStderr) {
    ProgramSetup setup;
    auto& [tmp, program, backup, port] = setup;
    ASSERT_TRUE(program.Start(port)) << program.Output();
    // Clear screen, bell, and a line break that would start a forged line.
    const std::string id = "\x1b[2J\a\r\nX";
    LoopbackClient g(port);
    ExpectReply(g, NumberedFrame(id, 1));
    ASSERT_TRUE(WaitFor([&] { return !program.FileErrors().empty(); }, 5000)) << program.Output();
    const std::string out = program.Output();
    for (const char raw : {'\x1b', '\a', '\r'}) {
        EXPECT_EQ(std::string::npos, out.find(raw)) << "raw byte " << int(raw) << " in:\n" << out;
    }
    const std::vector<std::string> errors = program.FileErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("_\\x1b[2J\\x07\\x0d\\x0aX.csv: ")) << errors[0];
    EXPECT_EQ(std::string::npos, out.find("\nX.csv")) << "a forged line";
}

}  // namespace
}  // namespace stowline::faults
