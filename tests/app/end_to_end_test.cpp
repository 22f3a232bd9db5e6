// A gateway over loopback: the reply, the day file and the Debug page's trace.
// The trace is checked on a window in this process; the real program, started
// from a copy of its folder, is checked for the reply and the day file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>

#include "app/app_support.h"
#include "app/tab_dialog.h"
#include "ui/message_boxes.h"
#include "ui/tab_ctrl.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

constexpr char kExpectedLines[] =
    "RTU00001_A_1,1700000000000,23.5\r\nRTU00001_A_2,1700000000000,45.2\r\n";

// Every .csv under the folder, joined in name order.
std::string DayFiles(const QString& root) {
    QStringList files;
    QDirIterator it(root, {"*.csv"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    std::string all;
    for (const QString& f : files)
        all += test::ReadFile(f.toStdString());
    return all;
}

void ExpectTimeSyncReply(const std::string& reply) {
    ASSERT_GE(reply.size(), 18u);
    EXPECT_EQ(reply[0], '\x0b');
    EXPECT_EQ(reply.substr(1, 8), "RTU00001");
    EXPECT_EQ(reply[9], ',') << "WSetTime, 0x2C";
    EXPECT_EQ(reply.back(), '\n');
}

TEST(EndToEnd, TraceLabelsAndDayFileInTheWindow) {
    test::EnsureApp();
    QTemporaryDir data;
    test::ProgramFolder folder(
        "[setup]\r\nSaveAsUnixFormat=1\r\npath=" + data.path().toStdString() + "/\r\n");
    test::RecordingBoxes boxes;
    CTabDialog dlg(TabDialogOptions{folder.Path(), "", &boxes});
    dlg.OnInitDialog();
    dlg.show();
    CTxRxMonitorPage& page = dlg.TabCtrl().Page1();
    dlg.TabCtrl().SelectPage(1);  // the trace is built only for a page on show
    ASSERT_TRUE(page.isVisible());

    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(gw.Send(test::ExampleFrame()));
    ExpectTimeSyncReply(gw.Receive(18));

    ASSERT_TRUE(test::WaitFor([&] { return !DayFiles(data.path()).empty(); }));
    EXPECT_EQ(DayFiles(data.path()), kExpectedLines);
    EXPECT_EQ(page.BoxText(kRecvAsciiBox), test::ExampleFrame() + "\r\n");
    EXPECT_EQ(page.BoxText(kRecvHexBox).substr(0, 20), "0B525455303030303131");
    // Sent trace: the reply, HEX box first.
    EXPECT_EQ(page.BoxText(kSentHexBox).substr(0, 20), "0B52545530303030312C");
    EXPECT_EQ(page.BoxText(kSentAsciiBox).substr(0, 10), "\x0bRTU00001,");
    EXPECT_EQ(static_cast<QLabel*>(page.GetDlgItem(1053))->text(), QString("RDataAuto"));
    EXPECT_EQ(static_cast<QComboBox*>(page.GetDlgItem(1039))->itemText(1), QString("RTU00001"));
    EXPECT_EQ(dlg.GatewayLabel(0), "RTU00001");
    EXPECT_TRUE(boxes.boxes.empty());

    gw.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.GatewayLabel(0).empty(); }));
}

TEST(EndToEnd, RecorderFailureShowsOneBoxAndFramesKeepFlowing) {
    test::EnsureApp();
    QTemporaryDir data;
    // The backup folder lies below a plain file: no day file can be made.
    test::WriteFile(data.path().toStdString() + "/blocker", "x");
    test::ProgramFolder folder(
        "[setup]\r\nSaveAsUnixFormat=1\r\npath=" + data.path().toStdString() + "/blocker/\r\n");
    CTabDialog dlg(TabDialogOptions{folder.Path(), "", nullptr});  // real boxes
    dlg.OnInitDialog();
    dlg.show();
    CTxRxMonitorPage& page = dlg.TabCtrl().Page1();
    dlg.TabCtrl().SelectPage(1);  // its trace tells each frame handled
    auto entries = [&] {
        std::string t = page.BoxText(kRecvAsciiBox);
        std::size_t n = 0;
        for (std::size_t p = t.find("RTU00001"); p != std::string::npos;
             p = t.find("RTU00001", p + 1))
            ++n;
        return n;
    };

    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(gw.Send(test::ExampleFrame()));
        ASSERT_TRUE(test::WaitFor([&] { return entries() == static_cast<std::size_t>(i); }))
            << "frame " << i << " was not handled";
    }
    auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
    EXPECT_EQ(box, nullptr) << "no modal box";
    int shown = 0;
    QMessageBox* errorBox = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) {
            ++shown;
            errorBox = m;
        }
    }
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(errorBox->icon(), QMessageBox::Critical);
    EXPECT_TRUE(errorBox->text().contains(data.path() + "/blocker/Korvane"))
        << errorBox->text().toStdString();
    EXPECT_TRUE(errorBox->text().contains("and 2 more failures")) << errorBox->text().toStdString();

    // The folder mended while the box is still open: the next frame is recorded.
    QDir().mkpath(data.path() + "/good");
    dlg.SetBackupFolder(data.path().toStdString() + "/good/");
    ASSERT_TRUE(gw.Send(test::ExampleFrame()));
    ASSERT_TRUE(test::WaitFor([&] { return !DayFiles(data.path() + "/good").empty(); }));
    EXPECT_EQ(DayFiles(data.path() + "/good"), kExpectedLines);
    EXPECT_TRUE(errorBox->isVisible());
    errorBox->close();
}

TEST(EndToEnd, TheRealProgramFromACopyOfItsFolder) {
    test::EnsureApp();
    QTemporaryDir home;
    const QString prog = home.path() + "/prog/";
    QDir().mkpath(prog);
    QDir built(QStringLiteral(STOWLINE_PROGRAM_DIR));
    ASSERT_TRUE(built.exists("stowline")) << "build the stowline target first";
    for (const QString& name :
         built.entryList({"stowline", "stowline-main", "*.gif", "*.jpg", "*.png"}, QDir::Files)) {
        ASSERT_TRUE(QFile::copy(built.filePath(name), prog + name)) << name.toStdString();
    }
    QFile::setPermissions(prog + "stowline",
                          QFile::permissions(prog + "stowline") | QFile::ExeOwner);
    const int port = test::FreePort();
    const QString data = home.path() + "/data/";
    QDir().mkpath(data);
    test::WriteFile((prog + "Setup.ini").toStdString(),
                    "[setup]\r\nPort=" + std::to_string(port) +
                        "\r\nSaveAsUnixFormat=1\r\npath=" + data.toStdString() + "\r\n");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's own options on the command line, as a desktop user may give them.
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QDir::rootPath());  // Setup.ini is found beside the program
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(prog + "stowline", {"-style", "Fusion", "-platform", "offscreen"});
    ASSERT_TRUE(program.waitForStarted(10000));

    test::GatewayClient gw;
    ASSERT_TRUE(test::WaitFor([&] { return gw.Connect(port); }, 20000)) << "program not listening";
    ASSERT_TRUE(gw.Send(test::ExampleFrame()));
    ExpectTimeSyncReply(gw.Receive(18, 10000));
    ASSERT_TRUE(test::WaitFor([&] { return !DayFiles(data).empty(); }, 10000));
    EXPECT_EQ(DayFiles(data), kExpectedLines);
    EXPECT_EQ(test::IniValue((prog + "Setup.ini").toStdString(), "Port"), std::to_string(port));
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace stowline
