// The tab control: colours from the face colour, drawing, switching by click only.
#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QTest>

#include "ui/tab_ctrl.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

using test::EnsureApp;

struct ColourCase {
    QColor face;
    QColor selectedFill, unselectedFill, unselectedText;
};

TEST(TabColours, FollowTheFaceColour) {
    EnsureApp();
    const ColourCase cases[] = {
        {QColor(240, 240, 240), QColor(255, 255, 255), QColor(216, 216, 216),
         QColor(120, 120, 120)},
        {QColor(212, 208, 200), QColor(255, 255, 255), QColor(190, 187, 180),
         QColor(106, 104, 100)},
        // 1.4 x 183 = 256.2 is limited to 255; 1.4 x 182 = 254.8 truncated.
        {QColor(183, 182, 100), QColor(255, 254, 140), QColor(164, 163, 90), QColor(91, 91, 50)},
        {QColor(0, 1, 255), QColor(0, 1, 255), QColor(0, 0, 229), QColor(0, 0, 127)},
    };
    test::FakeSetupHost host("/nonexistent/Setup.ini");
    test::FakeLink link;
    test::FakeSink sink;
    test::RecordingBoxes boxes;
    CMyTabCtrl tab(host, link, sink, boxes);
    for (const auto& c : cases) {
        QPalette pal = tab.palette();
        pal.setColor(QPalette::Button, c.face);
        pal.setColor(QPalette::WindowText, QColor(1, 2, 3));
        tab.setPalette(pal);
        EXPECT_EQ(tab.GetTabColor(true), c.selectedFill) << c.face.name().toStdString();
        EXPECT_EQ(tab.GetTabColor(false), c.unselectedFill) << c.face.name().toStdString();
        EXPECT_EQ(tab.GetTabTextColor(false), c.unselectedText) << c.face.name().toStdString();
        EXPECT_EQ(tab.GetTabTextColor(true), QColor(1, 2, 3));
    }
    // Lighten never darkens: a factor below 1 counts as 1.
    EXPECT_EQ(Lighten(QColor(100, 50, 25), 0.5f), QColor(100, 50, 25));
}

class TabCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureApp();
        tab = std::make_unique<CMyTabCtrl>(host, link, sink, boxes);
        tab->resize(700, 500);
        tab->InsertItem(0, QStringLiteral("SaveOption"));
        tab->InsertItem(1, QStringLiteral("Debug"));
        tab->currentPage = 0;
        tab->CreatePages();
        tab->Page0().show();
        tab->Page1().hide();
        tab->PlacePages();
        tab->SetOwnerDraw(true);
        tab->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    }
    QPoint TabCentre(int i) const { return tab->ItemRect(i).ToQRect().center(); }
    void Click(QPoint p) { QTest::mouseClick(tab.get(), Qt::LeftButton, Qt::NoModifier, p); }

    test::FakeSetupHost host{"/nonexistent/Setup.ini"};
    test::FakeLink link;
    test::FakeSink sink;
    test::RecordingBoxes boxes;
    std::unique_ptr<CMyTabCtrl> tab;
};

TEST_F(TabCtrlTest, PagesSitUnderTheTabRow) {
    CMyTabCtrl::WinRect t = tab->ItemRect(0);
    QRect expected(t.left, t.bottom + 1, tab->width() - t.left - 1, tab->height() - t.bottom - 2);
    EXPECT_EQ(tab->Page0().geometry(), expected);
    EXPECT_EQ(tab->Page1().geometry(), expected);
    EXPECT_TRUE(tab->Page0().isVisible());
    EXPECT_FALSE(tab->Page1().isVisible());
}

TEST_F(TabCtrlTest, ClickOnATabSwitchesAndNothingElseDoes) {
    // Body clicks, clicks on the shown tab and keys change nothing.
    Click(QPoint(tab->width() / 2, tab->height() / 2));
    Click(TabCentre(0));
    QTest::keyClick(tab.get(), Qt::Key_Right);
    QTest::keyClick(tab.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tab->currentPage, 0);
    EXPECT_TRUE(tab->Page0().isVisible());
    EXPECT_EQ(tab->focusPolicy(), Qt::NoFocus);

    Click(TabCentre(1));
    EXPECT_EQ(tab->currentPage, 1);
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_FALSE(tab->Page0().isVisible());
    EXPECT_TRUE(tab->Page1().isVisible());

    Click(TabCentre(0));
    EXPECT_EQ(tab->currentPage, 0);
    EXPECT_TRUE(tab->Page0().isVisible());
    EXPECT_FALSE(tab->Page1().isVisible());
}

TEST_F(TabCtrlTest, TabsArePaintedWithTheFaceColourOfThisPaint) {
    auto sample = [&](int tabIndex) {
        QImage img = tab->grab().toImage();
        CMyTabCtrl::WinRect r = tab->ItemRect(tabIndex);
        // Just inside the frame, left of the text.
        return QColor(img.pixel(r.left + 3, r.bottom - 4));
    };
    for (QColor face : {QColor(240, 240, 240), QColor(212, 208, 200)}) {
        QPalette pal = tab->palette();
        pal.setColor(QPalette::Button, face);
        tab->setPalette(pal);
        EXPECT_EQ(sample(0), Lighten(face, 1.4f)) << face.name().toStdString();
        EXPECT_EQ(sample(1), Darken(face, 0.9f)) << face.name().toStdString();
    }
    Click(TabCentre(1));
    EXPECT_EQ(sample(1), QColor(255, 255, 255));
    EXPECT_EQ(sample(0), Darken(QColor(212, 208, 200), 0.9f));
}

}  // namespace
}  // namespace stowline
