// The recorder's error box (non-modal, folding later failures) and the
// picture control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui/message_boxes.h"
#include "ui/picture_ctrl.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

int VisibleMessageBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        n += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
    }
    return n;
}

TEST(FileErrorBox, DoesNotBlockAndFoldsLaterFailures) {
    test::EnsureApp();
    QtMessageBoxes boxes;
    // Returns at once: a modal box here would hold up the frame handling.
    boxes.ShowFileError("/data/Korvane/2024/01/20240101_RTU00001.csv", "Permission denied");
    QMessageBox* box = boxes.FileErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(),
              QString("/data/Korvane/2024/01/20240101_RTU00001.csv: Permission denied"));

    boxes.ShowFileError("/data/b.csv", "No space left on device");
    boxes.ShowFileError("/data/c.csv", "Input/output error");
    EXPECT_EQ(boxes.FileErrorBox(), box);
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    EXPECT_EQ(box->text(),
              QString("/data/Korvane/2024/01/20240101_RTU00001.csv: Permission denied\n\n"
                      "\u2026 and 2 more failures; last: /data/c.csv: Input/output error"));

    // OK while the fault lasts: the box stays away for the rest of the episode.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_EQ(boxes.FileErrorBox(), nullptr);
    boxes.ShowFileError("/data/c.csv", "Input/output error");
    EXPECT_EQ(boxes.FileErrorBox(), nullptr);
    EXPECT_EQ(VisibleMessageBoxes(), 0);
    // Acknowledged: the next failure is a new episode, in a fresh box.
    boxes.FileErrorsAcknowledged();
    boxes.ShowFileError("/data/d.csv", "Permission denied");
    ASSERT_NE(boxes.FileErrorBox(), nullptr);
    EXPECT_EQ(boxes.FileErrorBox()->text(), QString("/data/d.csv: Permission denied"));
    boxes.FileErrorBox()->close();
    QTest::qWait(20);
}

// "Overflow ListenSocket " at full load: shown without stopping anything, and
// one box at a time.
TEST(NoticeBox, DoesNotBlockAndDoesNotStack) {
    test::EnsureApp();
    QtMessageBoxes boxes;
    boxes.ShowNotice("Overflow ListenSocket ");  // a modal box would not return here
    QMessageBox* box = boxes.NoticeBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->text(), QString("Overflow ListenSocket "));
    boxes.ShowNotice("Overflow ListenSocket ");
    EXPECT_EQ(boxes.NoticeBox(), box);
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    QTest::keyClick(box, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_EQ(boxes.NoticeBox(), nullptr);
}

// A box is a window of its own; it must still take the main window's font.
TEST(MessageBoxes, UseTheOwnersFontAndAskWithNoAsTheDefault) {
    test::EnsureApp();
    QWidget owner;
    QFont font(QStringLiteral("DejaVu Serif"), 13);
    owner.setFont(font);
    ASSERT_NE(QApplication::font(), owner.font());
    QtMessageBoxes boxes(&owner);

    struct Seen {
        QString text;
        QFont font;
        bool noIsDefault = false;
        bool modalFrame = false;
    };
    // Looks at the modal box once it is up, then answers it: a key, or a
    // click on Yes for Key_unknown.
    auto whileOpen = [](Seen& seen, Qt::Key key) {
        QTimer::singleShot(20, [&seen, key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            seen.text = box->text();
            seen.font = box->font();
            seen.modalFrame = !(box->windowFlags() &
                                (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
            seen.noIsDefault =
                static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::No);
            if (key == Qt::Key_unknown) {
                box->button(QMessageBox::Yes)->click();
            } else {
                QTest::keyClick(box, key);
            }
        });
    };
    Seen message, escape, enter, yes;
    whileOpen(message, Qt::Key_Return);
    boxes.ShowMessage("Not supported yet");
    EXPECT_EQ(message.text, QString("Not supported yet"));
    EXPECT_EQ(message.font, font);

    whileOpen(escape, Qt::Key_Escape);
    EXPECT_FALSE(boxes.AskYesNo("Stop?"));
    EXPECT_EQ(escape.text, QString("Stop?"));
    EXPECT_TRUE(escape.noIsDefault);
    EXPECT_EQ(escape.font, font);
    EXPECT_TRUE(message.modalFrame && escape.modalFrame);
    whileOpen(enter, Qt::Key_Return);
    EXPECT_FALSE(boxes.AskYesNo("Stop?")) << "Enter answers No";
    whileOpen(yes, Qt::Key_unknown);
    EXPECT_TRUE(boxes.AskYesNo("Stop?"));

    boxes.ShowFileError("/data/a.csv", "Permission denied");
    ASSERT_NE(boxes.FileErrorBox(), nullptr);
    EXPECT_EQ(boxes.FileErrorBox()->font(), font);
    boxes.FileErrorBox()->close();
    QTest::qWait(20);
}

TEST(PictureCtrl, LoadReplacesOnlyOnSuccess) {
    test::EnsureApp();
    const QString res = QStringLiteral(STOWLINE_SOURCE_DIR "/res/");
    CPictureEx pic;
    EXPECT_FALSE(pic.Load(res + "missing.gif"));
    EXPECT_TRUE(pic.LoadedPath().isEmpty());

    ASSERT_TRUE(pic.Load(res + "ON.gif"));
    pic.Draw();
    EXPECT_TRUE(pic.IsAnimated());
    ASSERT_NE(pic.movie(), nullptr);

    // A failed load keeps what was shown.
    EXPECT_FALSE(pic.Load(res + "missing.gif"));
    EXPECT_EQ(pic.LoadedPath(), res + "ON.gif");

    ASSERT_TRUE(pic.Load(res + "OFF.gif"));
    pic.Draw();
    EXPECT_FALSE(pic.IsAnimated());
    ASSERT_TRUE(pic.Load(res + "TeskLog.jpg"));
    pic.Draw();
    EXPECT_EQ(pic.movie(), nullptr);
    EXPECT_FALSE(pic.pixmap().isNull());

    // A file that is not a picture fails too.
    EXPECT_FALSE(pic.Load(res + "make_images.sh"));
    EXPECT_EQ(pic.LoadedPath(), res + "TeskLog.jpg");
}

}  // namespace
}  // namespace stowline
