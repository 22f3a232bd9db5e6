// The socket stand-in's notification rules, on the poll loop and on Qt.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>

#include <QCoreApplication>
#endif

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "net_support.h"
#include "platform/async_socket.h"
#ifndef _WIN32
#include "platform/qt/qt_event_loop.h"
#endif

namespace stowline::testing {
namespace {

class CountingSocket : public platform::CAsyncSocket {
  public:
    using CAsyncSocket::CAsyncSocket;
    int receives = 0;
    int closes = 0;
    int connects = 0;
    int connectError = -1;
    int accepts = 0;

  protected:
    void OnReceive(int) override { ++receives; }
    void OnClose(int) override { ++closes; }
    void OnAccept(int) override { ++accepts; }
    void OnConnect(int error) override {
        ++connects;
        connectError = error;
    }
};

TEST(AsyncSocket, ReadNotificationsWaitForReceive) {
    platform::PollEventLoop loop;
    CountingSocket listener(loop);
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen(5));
    LoopbackClient c(listener.LocalPort());
    ASSERT_TRUE(loop.RunUntil([&] { return listener.accepts == 1; }, 2000));
    // No second accept notification before Accept, although two are pending.
    LoopbackClient c2(listener.LocalPort());
    loop.RunFor(100);
    EXPECT_EQ(listener.accepts, 1);
    CountingSocket conn(loop);
    ASSERT_TRUE(listener.Accept(conn));
    ASSERT_TRUE(loop.RunUntil([&] { return listener.accepts == 2; }, 2000));

    c.Send("abcdef");
    ASSERT_TRUE(loop.RunUntil([&] { return conn.receives == 1; }, 2000));
    c.Send("ghi");
    loop.RunFor(150);
    EXPECT_EQ(conn.receives, 1);  // nothing spins while the handler has not read
    EXPECT_EQ(conn.BytesToRead(), 9u);
    EXPECT_EQ(listener.BytesToRead(), 0u) << "a listening socket has no stream";

    char buf[4];
    ASSERT_EQ(conn.Receive(buf, 4), 4);
    EXPECT_EQ(conn.BytesToRead(), 5u);
    ASSERT_TRUE(loop.RunUntil([&] { return conn.receives == 2; }, 2000));
    char rest[16];
    EXPECT_EQ(conn.Receive(rest, sizeof rest), 5);

    // The peer closes: one read notification whose read gives 0 (no peek
    // before it), then one close notification, and nothing after it.
    c.Close();
    ASSERT_TRUE(loop.RunUntil([&] { return conn.receives == 3; }, 2000));
    loop.RunFor(100);
    EXPECT_EQ(conn.closes, 0) << "the close is known only once it has been read";
    EXPECT_EQ(conn.Receive(rest, sizeof rest), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return conn.closes == 1; }, 2000));
    loop.RunFor(100);
    EXPECT_EQ(conn.closes, 1);
    EXPECT_EQ(conn.receives, 3);
}

// Counts what a socket asks of its loop: watch changes and ready callbacks.
template <class Loop>
class CountingLoop : public platform::IEventLoop {
  public:
    Loop inner;
    int watchChanges = 0;
    int readyCalls = 0;
    WatchId WatchFd(int fd, unsigned events, std::function<void(unsigned)> cb) override {
        return inner.WatchFd(fd, events, [this, cb = std::move(cb)](unsigned ready) {
            ++readyCalls;
            cb(ready);
        });
    }
    void SetWatchEvents(WatchId id, unsigned events) override {
        ++watchChanges;
        inner.SetWatchEvents(id, events);
    }
    void UnwatchFd(WatchId id) override { inner.UnwatchFd(id); }
    TimerId StartTimer(int ms, std::function<void()> cb) override {
        return inner.StartTimer(ms, std::move(cb));
    }
    void CancelTimer(TimerId id) override { inner.CancelTimer(id); }
};

class ReadingSocket : public CountingSocket {
  public:
    using CountingSocket::CountingSocket;
    std::string got;

  protected:
    void OnReceive(int e) override {
        CountingSocket::OnReceive(e);
        char buf[64];
        const int n = Receive(buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
};

// Switching the watch off and on for every block cost the Qt loop two
// notifier changes (and wake-ups) per receive.
TEST(AsyncSocket, AHandlerThatReadsSwitchesNothingInTheLoop) {
    CountingLoop<platform::PollEventLoop> loop;
    CountingSocket listener(loop);
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen(5));
    LoopbackClient c(listener.LocalPort());
    ASSERT_TRUE(loop.inner.RunUntil([&] { return listener.accepts == 1; }, 2000));
    ReadingSocket conn(loop);
    ASSERT_TRUE(listener.Accept(conn));
    loop.watchChanges = 0;
    std::string sent;
    for (int i = 0; i < 20; ++i) {
        const std::string block = "block" + std::to_string(i);
        sent += block;
        c.Send(block);
        ASSERT_TRUE(loop.inner.RunUntil([&] { return conn.got == sent; }, 2000));
    }
    EXPECT_EQ(loop.watchChanges, 0);
    c.Close();
    ASSERT_TRUE(loop.inner.RunUntil([&] { return conn.closes == 1; }, 2000));
    EXPECT_EQ(conn.got, sent);
}

TEST(AsyncSocket, ConnectTellsItsOutcome) {
    platform::PollEventLoop loop;
    CountingSocket listener(loop);
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen(5));
    CountingSocket out(loop);
    ASSERT_TRUE(out.Connect("127.0.0.1", listener.LocalPort()));
    ASSERT_TRUE(loop.RunUntil([&] { return out.connects == 1; }, 2000));
    EXPECT_EQ(out.connectError, 0);

    CountingSocket refused(loop);
    ASSERT_TRUE(refused.Connect("127.0.0.1", static_cast<std::uint16_t>(FreePort())));
    // Windows tries a refused connect again for about 2 s before it tells.
    ASSERT_TRUE(loop.RunUntil([&] { return refused.connects == 1; }, 5000));
    EXPECT_EQ(refused.connectError, kConnectionRefused);
}

TEST(AsyncSocket, CreateFailsOnAPortInUse) {
    platform::PollEventLoop loop;
    CountingSocket a(loop);
    ASSERT_TRUE(a.Create(0));
    ASSERT_TRUE(a.Listen(5));
    CountingSocket b(loop);
    EXPECT_FALSE(b.Create(a.LocalPort()));
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(b.LastError(), AddressInUseCode());
}

// Qt's loop: the Windows build has no Qt.
#ifndef _WIN32

// The application object a Qt loop needs, for one test.
struct QtTestApp {
    int argc = 1;
    char name[10] = "tests_net";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// The program's loop: the same server, with notifications from QSocketNotifier.
TEST(QtEventLoop, ServesAConnection) {
    QtTestApp qt;
    platform::QtEventLoop loop;
    FakeWindow window;
    FakeProcessor processor;
    CGatewayServer server(loop, window);
    server.SetFrameProcessor(&processor);
    server.ResetConnectionState();
    server.StartListening();
    CServerTimers timers(loop, server);
    timers.Start();

    auto runUntil = [&](const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return done();
    };
    auto c = std::make_unique<LoopbackClient>(server.ListeningPort());
    ASSERT_TRUE(runUntil([&] { return server.ActiveCount() == 1; }));
    c->Send(std::string(300, 'q'));
    ASSERT_TRUE(runUntil([&] { return processor.blocks.size() == 2; }));
    EXPECT_EQ(processor.blocks[0].bytes.size(), 256u);
    EXPECT_EQ(processor.blocks[1].bytes.size(), 44u);
    ASSERT_TRUE(runUntil([&] { return server.MirroredLinkState() == 1; }));
    c.reset();
    ASSERT_TRUE(runUntil([&] { return server.ActiveCount() == 0; }));
    EXPECT_EQ(server.LinkEvent(), 2);
    EXPECT_EQ(processor.closed, std::vector<int>{1});
}

// Runs Qt's loop (a modal box's nested loop, when called from a handler).
bool RunQtUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return done();
}

// A handler that sits in a box before it reads: the sockets share one epoll
// set behind one notifier, and the unread socket must neither be told again
// nor keep the loop spinning while the box's nested loop runs.
class BoxBeforeReadSocket : public CountingSocket {
  public:
    using CountingSocket::CountingSocket;
    std::function<void()> box;
    std::string got;

  protected:
    void OnReceive(int e) override {
        CountingSocket::OnReceive(e);
        if (box) {
            const std::function<void()> once = std::exchange(box, nullptr);
            once();
        }
        char buf[64];
        const int n = Receive(buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
};

TEST(QtEventLoop, UnreadSocketIsQuietInsideABoxAndToldAgainOnceRead) {
    QtTestApp qt;
    CountingLoop<platform::QtEventLoop> loop;
    CountingSocket listener(loop);
    ASSERT_TRUE(listener.Create(0));
    ASSERT_TRUE(listener.Listen(5));
    LoopbackClient c(listener.LocalPort());
    LoopbackClient other(listener.LocalPort());
    ASSERT_TRUE(RunQtUntil([&] { return listener.accepts == 1; }, 2000));
    BoxBeforeReadSocket conn(loop);
    ASSERT_TRUE(listener.Accept(conn));
    ASSERT_TRUE(RunQtUntil([&] { return listener.accepts == 2; }, 2000));
    ReadingSocket second(loop);
    ASSERT_TRUE(listener.Accept(second));

    int callsInBox = -1;
    bool secondServedInBox = false;
    conn.box = [&] {
        c.Send("more");
        other.Send("meanwhile");
        const int before = loop.readyCalls;
        // The other connection is still served inside the box.
        secondServedInBox = RunQtUntil([&] { return second.got == "meanwhile"; }, 2000);
        RunQtUntil([] { return false; }, 150);
        callsInBox = loop.readyCalls - before;
        EXPECT_EQ(conn.receives, 1);
    };
    c.Send("first");
    ASSERT_TRUE(RunQtUntil([&] { return conn.got.find("more") != std::string::npos; }, 3000));
    EXPECT_TRUE(secondServedInBox);
    // The other socket's one block, and at most one call that pauses this one.
    EXPECT_GE(callsInBox, 1);
    EXPECT_LE(callsInBox, 3);
    EXPECT_EQ(conn.got, "firstmore");

    c.Close();
    ASSERT_TRUE(RunQtUntil([&] { return conn.closes == 1; }, 2000));
    const int afterClose = loop.readyCalls;
    RunQtUntil([] { return false; }, 100);
    EXPECT_EQ(loop.readyCalls, afterClose);
    EXPECT_EQ(conn.closes, 1);
}

// A connection that stays readable keeps its rounds running without a return
// to Qt's loop; they must still stop in time for Qt's timers (and input).
TEST(QtEventLoop, AlwaysReadySocketLeavesQtTimersOnTime) {
    QtTestApp qt;
    platform::QtEventLoop loop;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);  // never read: ready in every round
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long rounds = 0;
    platform::IEventLoop::WatchId watch = 0;
    // Ends the spinning after 2 s, so that a loop that never returns to Qt
    // fails here instead of hanging.
    watch = loop.WatchFd(fds[0], platform::IEventLoop::kReadable, [&](unsigned) {
        ++rounds;
        if (Clock::now() - start > std::chrono::seconds(2)) {
            loop.UnwatchFd(watch);
        }
    });
    Clock::duration timerAfter{};
    bool fired = false;
    loop.StartTimer(20, [&] {
        fired = true;
        timerAfter = Clock::now() - start;
    });
    RunQtUntil([&] { return fired; }, 3000);
    loop.UnwatchFd(watch);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(fired);
    EXPECT_GT(rounds, 0);
    EXPECT_LT(timerAfter, std::chrono::milliseconds(500));
}
#endif

}  // namespace
}  // namespace stowline::testing
