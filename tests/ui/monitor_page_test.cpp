// The Debug page: initial state, its handlers, and the trace boxes behaving as
// the Windows boxes the trace was written for.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <algorithm>
#include <map>

#include "platform/clock.h"
#include "tests/common/frames.h"
#include "tests/protocol/fakes.h"
#include "ui/txrx_monitor_page.h"
#include "ui/ui_support.h"
#include "window_rules/window_text.h"

namespace stowline {
namespace {

class MonitorPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        page = std::make_unique<CTxRxMonitorPage>(protocol.dlg, boxes);
        page->OnInitDialog();
        page->show();
    }
    QComboBox* Combo(int id) { return static_cast<QComboBox*>(page->GetDlgItem(id)); }
    QLabel* Label(int id) { return static_cast<QLabel*>(page->GetDlgItem(id)); }
    void Receive(const std::string& frame) {
        page->Dlg().ProcessReceivedFrame(1, reinterpret_cast<const std::uint8_t*>(frame.data()),
                                         static_cast<int>(frame.size()));
    }

    test::FakeProtocol protocol;
    test::FakeLink& link = protocol.link;
    test::FakeSink& sink = protocol.sink;
    test::RecordingBoxes boxes;
    std::unique_ptr<CTxRxMonitorPage> page;
};

TEST_F(MonitorPageTest, StartsAsDesigned) {
    EXPECT_EQ(Combo(1038)->currentText(), QString("RDataAuto"));
    EXPECT_EQ(Combo(1038)->count(), 8);
    EXPECT_EQ(Combo(1039)->currentText(), QString("0"));
    EXPECT_FALSE(static_cast<QCheckBox*>(page->GetDlgItem(1070))->isChecked());
    for (int box : {kSentHexBox, kSentAsciiBox, kRecvHexBox, kRecvAsciiBox}) {
        EXPECT_EQ(page->BoxLength(box), 0u);
        auto* edit =
            static_cast<QPlainTextEdit*>(page->GetDlgItem(CTxRxMonitorPage::ControlOf(box)));
        EXPECT_FALSE(edit->isReadOnly());
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    }
    EXPECT_TRUE(Label(1053)->text().isEmpty());
    EXPECT_TRUE(Label(1055)->text().isEmpty());
    EXPECT_EQ(Label(1048)->text(), QString(" H\n E\n X"));
    EXPECT_EQ(Label(1051)->text(), QString(" A\n S\n C\n  I\n  I"));
    EXPECT_EQ(page->Dlg().commandIndex, 4);
    EXPECT_EQ(page->Dlg().rtuIndex, 0);
}

// The signs for SOF and lone CR and LF bytes are drawn from the fonts the
// project installs, not as empty boxes.
TEST_F(MonitorPageTest, TraceSignsAreInTheBoxesFont) {
    const QFontMetrics fm(page->GetDlgItem(CTxRxMonitorPage::kRecvAsciiEdit)->font());
    for (char16_t sign : {kSofPicture, kCrPicture, kLfPicture}) {
        EXPECT_TRUE(fm.inFontUcs4(sign)) << std::hex << static_cast<int>(sign);
    }
    Receive(test::ExampleFrame());
    page->FlushBoxes();
    const QString shown =
        static_cast<QPlainTextEdit*>(page->GetDlgItem(CTxRxMonitorPage::kRecvAsciiEdit))
            ->toPlainText();
    EXPECT_TRUE(shown.startsWith(QChar(kSofPicture))) << shown.left(12).toStdString();
}

TEST_F(MonitorPageTest, OnlyTheLastThreeCommandsAreNotSupported) {
    for (int i = 0; i < 8; ++i) {
        boxes.boxes.clear();
        Combo(1038)->setCurrentIndex(i);
        emit Combo(1038)->activated(i);  // as a user's choice in the list
        EXPECT_EQ(page->Dlg().commandIndex, i);
        if (i >= 5) {
            EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Not supported yet"}) << i;
        } else {
            EXPECT_TRUE(boxes.boxes.empty()) << i;
        }
        EXPECT_EQ(Combo(1038)->currentIndex(), i);
    }
}

TEST_F(MonitorPageTest, DisplayTimeReadsTheControls) {
    page->AppendRtuItem("RTU00001");
    Combo(1039)->setCurrentIndex(1);
    QTest::mouseClick(page->GetDlgItem(1070), Qt::LeftButton);
    EXPECT_EQ(page->Dlg().displayTime, 1);
    EXPECT_EQ(page->Dlg().rtuIndex, 1);
    // Typed text instead of a list choice reads as -1.
    Combo(1038)->lineEdit()->setText("typed");
    QTest::mouseClick(page->GetDlgItem(1070), Qt::LeftButton);
    EXPECT_EQ(page->Dlg().displayTime, 0);
    EXPECT_EQ(page->Dlg().commandIndex, -1);
    EXPECT_EQ(page->Dlg().rtuIndex, 1);
}

TEST_F(MonitorPageTest, RtuListKeepsItsFirstItemAndTheNewestGateways) {
    const int max = kMaxRtuItems;
    for (int i = 0; i < max + 50; ++i) {
        page->AppendRtuItem("GW" + std::to_string(i));
    }
    QComboBox* list = Combo(1039);
    ASSERT_EQ(list->count(), max + 1);
    EXPECT_EQ(list->itemText(0), QString("0"));
    EXPECT_EQ(list->itemText(1), QString("GW50"));
    EXPECT_EQ(list->itemText(max), QString("GW%1").arg(max + 49));
}

TEST_F(MonitorPageTest, BoxLengthCountsAsTheWindowsBox) {
    struct Case {
        std::string text;
        std::size_t length;
    };
    const Case cases[] = {
        {"", 0},
        {"AB\r\n", 4},
        {"AB\r\nCD\r\n\r\n", 10},
        {"frame\n\r\n", 8},  // the frame's own LF is one character
        {"a\rb\r\n", 5},     // so is a lone CR
        {"\x0b\xe9\t", 3},   // Latin-1 bytes, one each
    };
    for (const Case& c : cases) {
        page->BoxClear(kRecvAsciiBox);
        page->BoxAppend(kRecvAsciiBox, c.text);
        EXPECT_EQ(page->BoxLength(kRecvAsciiBox), c.length) << c.text;
        EXPECT_EQ(page->BoxText(kRecvAsciiBox), c.text);
    }
}

TEST_F(MonitorPageTest, ReceivedFrameTraceMatchesTheExample) {
    Receive(test::ExampleFrame());
    EXPECT_EQ(page->BoxText(kRecvHexBox),
              "0B525455303030303131303731323330303335313730303030303030300937092331412332332E352C"
              "34352E320923304223312C3209E10A\r\n"
              "SOF:0B, ID:5254553030303031, CMD:31, M-COUNTER:3037, S-COUNTER:313233, "
              "LEN:30303335\r\n"
              "BODY:313730303030303030300937092331412332332E352C34352E320923304223312C3209, "
              "CHECKSUM:E1, EOF:0A\r\n\r\n");
    EXPECT_EQ(page->BoxText(kRecvAsciiBox), test::ExampleFrame() + "\r\n");
    EXPECT_EQ(Label(1053)->text(), QString("RDataAuto"));
    EXPECT_EQ(Combo(1039)->count(), 2);
    EXPECT_EQ(Combo(1039)->itemText(1), QString("RTU00001"));
}

TEST_F(MonitorPageTest, BoxOverTheLimitIsEmptiedBeforeTheNextFrame) {
    for (std::size_t fill : {std::size_t{25000}, std::size_t{25001}}) {
        page->BoxClear(kRecvHexBox);
        page->BoxAppend(kRecvHexBox, std::string(fill - 2, 'x') + "\r\n");
        ASSERT_EQ(page->BoxLength(kRecvHexBox), fill);
        Receive(test::ExampleFrame());
        std::string text = page->BoxText(kRecvHexBox);
        if (fill == 25000) {
            EXPECT_EQ(text.substr(0, fill), std::string(fill - 2, 'x') + "\r\n");
        } else {
            EXPECT_EQ(text.substr(0, 4), "0B52") << "emptied first";
        }
    }
}

// Following one gateway: the boxes show its frames both ways and nobody
// else's, and the emptying rule counts only what they show.
TEST_F(MonitorPageTest, FollowingOneGatewayShowsOnlyItsTrafficAndKeepsTheLimit) {
    auto receiveOn = [&](int connection, const std::string& id) {
        const std::string frame = testing::InboundFrame(id, 0x31, "1700000000\t7\t\t");
        page->Dlg().ProcessReceivedFrame(connection,
                                         reinterpret_cast<const std::uint8_t*>(frame.data()),
                                         static_cast<int>(frame.size()));
    };
    receiveOn(1, "RTU00001");
    receiveOn(2, "RTU00002");
    auto* follow = Combo(CTxRxMonitorPage::kFollowChoice);
    ASSERT_EQ(3, follow->count());
    EXPECT_EQ("all", follow->itemText(0));
    EXPECT_EQ("RTU00002", follow->itemText(2));
    EXPECT_NE(std::string::npos, page->BoxText(kRecvAsciiBox).find("RTU00001"));

    page->Follow("RTU00002");
    EXPECT_EQ("RTU00002", follow->currentText());
    for (int box : {kSentHexBox, kSentAsciiBox, kRecvHexBox, kRecvAsciiBox}) {
        EXPECT_EQ("", page->BoxText(box)) << "emptied on the change, box " << box;
    }
    receiveOn(1, "RTU00001");
    EXPECT_EQ("", page->BoxText(kRecvAsciiBox));
    receiveOn(3, "RTU00002");  // a new connection: registered, and sent the time
    const std::string received = page->BoxText(kRecvAsciiBox);
    EXPECT_NE(std::string::npos, received.find("RTU00002"));
    EXPECT_EQ(std::string::npos, received.find("RTU00001"));
    EXPECT_NE(std::string::npos, page->BoxText(kSentAsciiBox).find("RTU00002"));

    // Over the limit: another gateway's frame neither empties nor adds; the
    // followed one's next frame empties the box first.
    page->BoxClear(kRecvHexBox);
    page->BoxAppend(kRecvHexBox, std::string(25001 - 2, 'x') + "\r\n");
    ASSERT_EQ(25001u, page->BoxLength(kRecvHexBox));
    receiveOn(1, "RTU00001");
    EXPECT_EQ(25001u, page->BoxLength(kRecvHexBox));
    receiveOn(3, "RTU00002");
    EXPECT_EQ("0B52", page->BoxText(kRecvHexBox).substr(0, 4));

    // "all" again: everybody's traffic, as designed.
    page->Follow("");
    EXPECT_EQ("all", follow->currentText());
    receiveOn(1, "RTU00001");
    EXPECT_NE(std::string::npos, page->BoxText(kRecvAsciiBox).find("RTU00001"));
}

TEST_F(MonitorPageTest, UserTextInTheBoxIsKeptAndTracedAfter) {
    auto* edit = static_cast<QPlainTextEdit*>(page->GetDlgItem(1072));
    QTest::keyClicks(edit, "note");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(page->BoxLength(kRecvAsciiBox), 6u);
    // Caret moved to the top: the next entry still goes to the end.
    edit->moveCursor(QTextCursor::Start);
    Receive(test::ExampleFrame());
    EXPECT_EQ(page->BoxText(kRecvAsciiBox), "note\r\n" + test::ExampleFrame() + "\r\n");
}

TEST_F(MonitorPageTest, CollectedTraceReachesTheBoxBeforeTheUserDoes) {
    auto* edit = static_cast<QPlainTextEdit*>(page->GetDlgItem(1072));
    Receive(test::ExampleFrame());
    // Shown within a moment without anyone reading the box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit->toPlainText().isEmpty(); }, 1000));
    Receive(test::ExampleFrame());
    // A click and a key in the box: the second entry is in before the key lands.
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(edit, "Z");
    std::string one = test::ExampleFrame() + "\r\n";
    EXPECT_EQ(page->BoxText(kRecvAsciiBox), one + one + "Z");
    EXPECT_EQ(page->BoxLength(kRecvAsciiBox), 2 * one.size() + 1);
}

// A page behind "SaveOption" keeps the trace as written and lays nothing out,
// yet empties its boxes at the same entries and shows the same text once shown.
// A page that nobody sees gets no trace text at all (the protocol builds
// none), nor does one that follows another gateway; a page shown again traces
// the traffic from then on.
TEST_F(MonitorPageTest, TraceTextIsBuiltOnlyForAShownBoxThatFollowsItsGateway) {
    const std::string frame = test::ExampleFrame();  // of RTU00001
    const int boxIds[] = {kSentHexBox, kSentAsciiBox, kRecvHexBox, kRecvAsciiBox};
    const auto receive = [&] {
        protocol.link.ids[1].clear();  // registers again: a sent frame is traced too
        page->Dlg().ProcessReceivedFrame(1, reinterpret_cast<const std::uint8_t*>(frame.data()),
                                         static_cast<int>(frame.size()));
    };
    const auto lengths = [&] {
        std::vector<std::size_t> l;
        for (int box : boxIds) {
            l.push_back(page->BoxLength(box));
        }
        return l;
    };
    const std::vector<std::size_t> none(4, 0);
    page->hide();
    receive();
    EXPECT_EQ(lengths(), none) << "hidden";
    page->show();
    page->Follow("RTU00002");
    receive();
    EXPECT_EQ(lengths(), none) << "following another gateway";
    page->Follow("");
    receive();
    for (std::size_t length : lengths()) {
        EXPECT_GT(length, 0u) << "shown, following all";
    }
    EXPECT_EQ(page->BoxText(kRecvAsciiBox), frame + "\r\n");
}

TEST_F(MonitorPageTest, BoxesFollowTheNewestEntry) {
    // Filled while the page is hidden behind "SaveOption", then shown.
    page->resize(page->Template().Units().Map(0, 0, 435, 282).size());
    page->hide();
    for (int i = 0; i < 30; ++i)
        Receive(test::ExampleFrame());
    page->FlushBoxes();
    page->show();
    QTest::qWait(20);
    // Then, the HEX box just over its limit, frames at a gateway's pace.
    page->BoxAppend(kRecvHexBox, std::string(25001, 'x'));
    for (int i = 0; i < 12; ++i) {
        Receive(test::ExampleFrame());
        QTest::qWait(kTraceFlushMs / 2 + 7 * (i % 3));
    }
    QTest::qWait(2 * kTraceFlushMs);
    for (int box : {1071, 1072}) {
        QScrollBar* bar = static_cast<QPlainTextEdit*>(page->GetDlgItem(box))->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0) << box;
        EXPECT_EQ(bar->value(), bar->maximum()) << box;
    }
}

}  // namespace
}  // namespace stowline

namespace stowline {
namespace {

// Pause holds the boxes still while frames come (the trace goes on
// collecting), Clear empties them, Save writes the four into one file.
TEST_F(MonitorPageTest, TraceToolsPauseClearAndSave) {
    Receive(test::ExampleFrame());
    const std::string first = page->BoxText(kRecvAsciiBox);
    auto* pause = static_cast<QPushButton*>(page->GetDlgItem(CTxRxMonitorPage::kPauseButton));
    pause->click();
    ASSERT_TRUE(page->Paused());
    Receive(test::ExampleFrame());
    QTest::qWait(kTraceFlushMs * 3);
    EXPECT_EQ(page->BoxText(kRecvAsciiBox), first) << "the box stands still";
    pause->click();
    EXPECT_EQ(page->BoxText(kRecvAsciiBox), first + first) << "nothing lost while paused";

    QTemporaryDir dir;
    const QString path = dir.filePath("trace.txt");
    page->chooseTraceFile = [&](QWidget*) { return path; };
    static_cast<QPushButton*>(page->GetDlgItem(CTxRxMonitorPage::kSaveButton))->click();
    const std::string saved = test::ReadFile(path.toStdString());
    // The frame's bytes as the characters the box shows, in UTF-8.
    const std::string utf8 = QString::fromLatin1(first + first).toUtf8().toStdString();
    EXPECT_NE(saved.find("[RTU -> Server, ASCII]\r\n" + utf8), std::string::npos) << saved;
    EXPECT_NE(saved.find("[RTU -> Server, HEX]\r\n0B5254553030"), std::string::npos);
    EXPECT_FALSE(page->SaveTraces(dir.path(), nullptr)) << "a folder is no file";

    static_cast<QPushButton*>(page->GetDlgItem(CTxRxMonitorPage::kClearButton))->click();
    for (int box : CTraceBoxes::kBoxIds) {
        EXPECT_EQ(page->BoxText(box), "") << box;
    }
}

}  // namespace
}  // namespace stowline
