// Gateways served by the real Debug page object and recorder over loopback,
// and the gateway simulator against the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "end_to_end_support.h"
#include "tools/gateway_sim/sim_frames.h"

namespace stowline::testing {
namespace {

std::string DataFrame(const std::string& id, const std::string& values, long long stamp) {
    return sim::GatewayFrame(id, 0x31, 1, 1, std::to_string(stamp) + "\t7\t#1A#" + values + "\t",
                             false);
}

long long Now() {
    return static_cast<long long>(std::time(nullptr));
}

std::string Reply(RealRig& rig, LoopbackClient& c) {
    std::string got;
    rig.RunUntil([&] { return (got += c.Drain()).size() >= 29; }, 2000);
    return got;
}

TEST(EndToEnd, FirstFrameAnsweredReadingsRecorded) {
    RealRig rig;
    int port = rig.server.ListeningPort();
    LoopbackClient a(port);
    ASSERT_TRUE(a.Send(DataFrame("RTU00001", "23.5,45.2", 1700000000)));
    std::string reply = Reply(rig, a);
    EXPECT_EQ(sim::CheckTimeSyncReply(reply, "RTU00001", Now()), "");
    EXPECT_EQ(reply.substr(10, 2), "01");  // M-COUNTER
    EXPECT_EQ(rig.window.labels[0], "RTU00001");
    EXPECT_EQ(rig.view.rtuItems, std::vector<std::string>{"RTU00001"});
    EXPECT_EQ(rig.view.labels[kReceivedCommandLabel], "RDataAuto");
    std::vector<std::string> expected = {"RTU00001_A_1,1700000000000,23.5",
                                         "RTU00001_A_2,1700000000000,45.2"};
    EXPECT_EQ(rig.backup.Lines(), expected);

    // A second frame is recorded but not answered.
    ASSERT_TRUE(a.Send(DataFrame("RTU00001", "1", 1700000001)));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.backup.Lines().size() == 3; }));
    rig.loop.RunFor(100);
    EXPECT_EQ(a.Drain(), "");

    // A second gateway gets its own reply with the next counter.
    LoopbackClient b(port);
    ASSERT_TRUE(b.Send(DataFrame("RTU00002", "7", 1700000002)));
    reply = Reply(rig, b);
    EXPECT_EQ(sim::CheckTimeSyncReply(reply, "RTU00002", Now()), "");
    EXPECT_EQ(reply.substr(10, 2), "02");
    EXPECT_EQ(rig.window.labels[1], "RTU00002");

    // The first reconnects: label freed on close, new id, reply with 03.
    a.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.window.labels[0].empty(); }));
    LoopbackClient again(port);
    ASSERT_TRUE(again.Send(DataFrame("RTU00001", "9", 1700000003)));
    reply = Reply(rig, again);
    EXPECT_EQ(sim::CheckTimeSyncReply(reply, "RTU00001", Now()), "");
    EXPECT_EQ(reply.substr(10, 2), "03");
    EXPECT_EQ(rig.server.GatewayId(3), "RTU00001");
    EXPECT_EQ(rig.window.labels[0], "RTU00001");
    EXPECT_EQ(rig.view.rtuItems.size(), 3u);
    EXPECT_EQ(rig.backup.Lines().size(), 5u);
    EXPECT_TRUE(rig.backup.errors.empty());

    b.Close();
    again.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.server.ActiveCount() == 0; }));
    EXPECT_EQ(rig.server.LinkState(), 0);
    EXPECT_EQ(rig.server.LinkEvent(), 2);
}

TEST(EndToEnd, SeventhGatewayListedButNeitherShownNorSynced) {
    RealRig rig;
    int port = rig.server.ListeningPort();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 1; i <= 6; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        std::string id = "RTU0000" + std::to_string(i);
        clients.back()->Send(DataFrame(id, "1", 1700000000));
        EXPECT_EQ(sim::CheckTimeSyncReply(Reply(rig, *clients.back()), id, Now()), "");
    }
    LoopbackClient seventh(port);
    seventh.Send(DataFrame("RTU00007", "1", 1700000000));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.view.rtuItems.size() == 7; }));
    rig.loop.RunFor(200);
    EXPECT_EQ(seventh.Drain(), "");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rig.window.labels[i], "RTU0000" + std::to_string(i + 1));
    }
    // Its readings are recorded all the same.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.backup.Lines().size() == 7; }));
}

std::vector<std::string> SimArgs(RealRig& rig, std::vector<std::string> extra) {
    extra.push_back("127.0.0.1:" + std::to_string(rig.server.ListeningPort()));
    return extra;
}

TEST(Simulator, RunsAgainstTheServer) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::size_t lines;  // expected in the day files
    } cases[] = {
        {"plain", {"-n", "3", "-f", "20", "-r", "50"}, 3 * 20 * 2},
        {"ms stamps, 3 records of 4",
         {"-n", "2", "-f", "5", "-r", "50", "--ms", "--records", "3", "--values", "4"},
         2 * 5 * 12},
        {"every 2nd frame bad",
         {"-n", "2", "-f", "10", "-r", "50", "--bad-checksum", "2"},
         2 * 5 * 2},
        {"split in 2", {"-n", "2", "-f", "6", "-r", "20", "--split", "2"}, 2 * 6 * 2},
        {"reconnecting", {"-n", "2", "-d", "1.6", "-f", "0", "-r", "10", "--reconnect", "0.5"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealRig rig;
        SimResult r = RunSimulator(rig.loop, SimArgs(rig, c.args));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("errors 0"), std::string::npos) << r.output;
        if (c.lines != 0) {
            EXPECT_EQ(rig.backup.Lines().size(), c.lines) << r.output;
        } else {
            // At least three connections per gateway, each answered once.
            EXPECT_GE(rig.view.rtuItems.size(), 6u) << r.output;
            EXPECT_NE(r.output.find("wrong 0"), std::string::npos) << r.output;
        }
    }
}

TEST(Simulator, SummaryCountsFramesAndReplies) {
    RealRig rig;
    SimResult r = RunSimulator(rig.loop, SimArgs(rig, {"-n", "4", "-f", "3", "-r", "100"}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("frames sent 12 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("replies checked 4, wrong 0, not received 0"), std::string::npos)
        << r.output;
    // Values tell frames apart: frame 3 of a gateway carries 3.1 and 3.2. The
    // last frames may still wait in the server's sockets once the simulator
    // has ended (seen under wine): the loop serves on until they are in.
    const auto lastFrames = [&] {
        const auto lines = rig.backup.Lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.ends_with(",3.2"); });
    };
    rig.RunUntil([&] { return lastFrames() >= 4; });
    EXPECT_EQ(lastFrames(), 4);
}

// A server that answers wrongly, or not at all, makes the simulator fail.
TEST(Simulator, WrongOrMissingReplyIsAnError) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& frame)> reply;
        const char* message;
    } cases[] = {
        {"bad checksum",
         [](const std::string& f) {
             std::string out = "\x0B" + f.substr(1, 8) +
                               "\x2C"
                               "01"
                               "0011" +
                               std::to_string(std::time(nullptr)) + "\t";
             out.push_back(static_cast<char>(sim::Checksum(out, 1, out.size() - 1) ^ 1));
             out.push_back('\n');
             return out;
         },
         "checksum"},
        {"another ID",
         [](const std::string&) {
             std::string out =
                 "\x0B"
                 "RTU99999"
                 "\x2C"
                 "01"
                 "0011" +
                 std::to_string(std::time(nullptr)) + "\t";
             out.push_back(static_cast<char>(sim::Checksum(out, 1, out.size() - 1)));
             out.push_back('\n');
             return out;
         },
         "ID"},
        {"time off by an hour",
         [](const std::string& f) {
             std::string out = "\x0B" + f.substr(1, 8) +
                               "\x2C"
                               "01"
                               "0011" +
                               std::to_string(std::time(nullptr) - 3600) + "\t";
             out.push_back(static_cast<char>(sim::Checksum(out, 1, out.size() - 1)));
             out.push_back('\n');
             return out;
         },
         "more than 2 s"},
        {"no reply", [](const std::string&) { return std::string(); }, "no reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.processor.onFrame = [&](int id, const std::string& frame) {
            if (rig.server.GatewayId(id).empty()) {
                rig.server.SetGatewayId(id, frame.substr(1, 8));
                std::string out = c.reply(frame);
                rig.server.Send(id, reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
            }
        };
        SimResult r =
            RunSimulator(rig.loop, {"-n", "1", "-f", "2", "-r", "20", "--reply-timeout", "500",
                                    "127.0.0.1:" + std::to_string(rig.server.ListeningPort())});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

TEST(Simulator, UsageErrors) {
    platform::PollEventLoop loop;
    for (auto args : std::vector<std::vector<std::string>>{
             {},
             {"--records", "9", "1"},
             {"--frobnicate", "1"},
             {"0"},
             {"localhost:70000"},
             // Frames over the server's receive, unless asked for.
             {"--records", "2", "--values", "20", "-f", "1000", "1"}}) {
        EXPECT_EQ(RunSimulator(loop, args).exitCode, 2);
    }
}

}  // namespace
}  // namespace stowline::testing
