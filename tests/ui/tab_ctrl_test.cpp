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
    QColor selectedFill, unselectedFill, unselectedShade;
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
    test::FakeProtocol protocol;
    test::RecordingBoxes boxes;
    CMyTabCtrl tab(host, protocol.dlg, boxes);
    for (const auto& c : cases) {
        QPalette pal = tab.palette();
        pal.setColor(QPalette::Button, c.face);
        pal.setColor(QPalette::WindowText, QColor(1, 2, 3));
        tab.setPalette(pal);
        EXPECT_EQ(tab.GetTabColor(true), c.selectedFill) << c.face.name().toStdString();
        EXPECT_EQ(tab.GetTabColor(false), c.unselectedFill) << c.face.name().toStdString();
        EXPECT_EQ(Darken(c.face, 0.5f), c.unselectedShade) << c.face.name().toStdString();
    }
    // Lighten never darkens: a factor below 1 counts as 1.
    EXPECT_EQ(Lighten(QColor(100, 50, 25), 0.5f), QColor(100, 50, 25));
}

struct PaletteCase {
    const char* name;
    QColor face, windowText;
};
// Light ones first: under them the selected tab keeps the palette's text.
const PaletteCase kPalettes[] = {
    {"light", QColor(239, 239, 239), Qt::black},
    {"Windows classic", QColor(212, 208, 200), Qt::black},
    {"white", QColor(255, 255, 255), QColor(35, 38, 41)},
    {"Breeze Dark", QColor(49, 54, 59), QColor(252, 252, 252)},
    {"dark", QColor(53, 53, 53), Qt::white},
    {"high contrast", Qt::black, Qt::white},
    {"mid grey", QColor(128, 128, 128), Qt::black},
    {"dark text on a dark face", QColor(40, 40, 40), QColor(20, 20, 20)},
    {"saturated blue", QColor(0, 1, 255), QColor(1, 2, 3)},
};

void UsePalette(QWidget& w, const PaletteCase& c) {
    QPalette pal = w.palette();
    pal.setColor(QPalette::Button, c.face);
    pal.setColor(QPalette::WindowText, c.windowText);
    w.setPalette(pal);
}

TEST(TabColours, TextStandsOutFromItsTabUnderAnyPalette) {
    EnsureApp();
    test::FakeSetupHost host("/nonexistent/Setup.ini");
    test::FakeProtocol protocol;
    test::RecordingBoxes boxes;
    CMyTabCtrl tab(host, protocol.dlg, boxes);
    for (const PaletteCase& c : kPalettes) {
        UsePalette(tab, c);
        for (bool selected : {true, false}) {
            const QColor fill = tab.GetTabColor(selected);
            const QColor text = tab.GetTabTextColor(selected);
            const QColor shade = selected ? c.windowText : Darken(c.face, 0.5f);
            const std::string what = std::string(c.name) + (selected ? ", selected" : ", other");
            EXPECT_EQ(fill, selected ? Lighten(c.face, 1.4f) : Darken(c.face, 0.9f)) << what;
            const double ratio = ContrastRatio(text, fill);
            EXPECT_GE(ratio, kMinTabTextContrast) << what;
            if (ContrastRatio(shade, fill) >= kMinTabTextContrast) {
                EXPECT_EQ(text, shade) << what << ": a legible shade is kept";
            } else {
                EXPECT_LT(ratio, 5.0) << what << ": moved no further than needed";
            }
        }
    }
    // The design's grey under a light palette is 3.1:1 on its fill: it stays a
    // grey, darker, and lighter than the selected tab's black.
    UsePalette(tab, kPalettes[0]);
    const QColor grey = tab.GetTabTextColor(false);
    EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue())
        << grey.name().toStdString();
    EXPECT_LT(grey.red(), Darken(kPalettes[0].face, 0.5f).red());
    EXPECT_GT(grey.red(), 40);
    EXPECT_EQ(tab.GetTabTextColor(true), QColor(Qt::black));
}

TEST(TabColours, ContrastRatioIsWcags) {
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(ContrastRatio(QColor(90, 90, 90), QColor(90, 90, 90)), 1.0);
    EXPECT_NEAR(ContrastRatio(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor(120, 120, 120), QColor(216, 216, 216)), 3.10, 0.01);
}

class TabCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureApp();
        tab = std::make_unique<CMyTabCtrl>(host, protocol.dlg, boxes);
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
    test::FakeProtocol protocol;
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
    // Body clicks, clicks on the shown tab and keys other than the arrows
    // change nothing.
    Click(QPoint(tab->width() / 2, tab->height() / 2));
    Click(TabCentre(0));
    QTest::keyClick(tab.get(), Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(tab.get(), Qt::Key_Space);
    EXPECT_EQ(tab->currentPage, 0);
    EXPECT_TRUE(tab->Page0().isVisible());
    // A Tab stop whose arrows switch pages, as a tab row's do.
    EXPECT_EQ(tab->focusPolicy(), Qt::TabFocus);
    QTest::keyClick(tab.get(), Qt::Key_Right);
    EXPECT_EQ(tab->currentPage, 1);
    QTest::keyClick(tab.get(), Qt::Key_Left);
    EXPECT_EQ(tab->currentPage, 0);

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

// Beside and above the tabs the control shows the window's background, as on
// Windows, where the button face is the dialog's colour too.
TEST_F(TabCtrlTest, TabRowOutsideTheTabsIsTheWindowColour) {
    QPalette pal = tab->palette();
    pal.setColor(QPalette::Button, QColor(49, 54, 59));
    pal.setColor(QPalette::Window, QColor(42, 46, 50));
    tab->setPalette(pal);
    QImage img = tab->grab().toImage();
    CMyTabCtrl::WinRect last = tab->ItemRect(tab->ItemCount() - 1);
    EXPECT_EQ(QColor(img.pixel(last.right + 10, last.top + 4)), QColor(42, 46, 50));
    EXPECT_EQ(QColor(img.pixel(tab->width() - 5, 0)), QColor(42, 46, 50));
    EXPECT_EQ(QColor(img.pixel(last.left + 3, last.bottom - 4)), Darken(QColor(49, 54, 59), 0.9f));
}

// What is drawn, not only what the colour functions say: in each tab the
// strongest text pixel stands out from the fill.
TEST_F(TabCtrlTest, DrawnTabTextStandsOutUnderAnyPalette) {
    for (const PaletteCase& c : kPalettes) {
        UsePalette(*tab, c);
        QImage img = tab->grab().toImage();
        for (int i = 0; i < tab->ItemCount(); ++i) {
            CMyTabCtrl::WinRect r = tab->ItemRect(i);
            const QColor fill(img.pixel(r.left + 3, r.bottom - 4));
            double best = 1;
            for (int y = r.top + 3; y < r.bottom - 1; ++y) {
                for (int x = r.left + 4; x < r.right - 4; ++x) {
                    best = std::max(best, ContrastRatio(QColor(img.pixel(x, y)), fill));
                }
            }
            EXPECT_GE(best, kMinTabTextContrast) << c.name << ", tab " << i;
        }
    }
}

}  // namespace
}  // namespace stowline
