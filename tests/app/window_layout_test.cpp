// The window on any screen and from the keyboard: every control reachable at
// the screen size the test runs on (the suite runs it again at 1024 x 600 and
// at scale factors 1.5 and 2), the pages growing with a larger window, the
// page keys, and Tab out of the trace boxes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>

#include "app/app_support.h"
#include "app/tab_dialog.h"
#include "ui/events_page.h"
#include "ui/gateways_page.h"
#include "ui/readings_pane.h"
#include "ui/tab_ctrl.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

class WindowLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        folder = std::make_unique<test::ProgramFolder>("[setup]\r\n");
        dlg = std::make_unique<CTabDialog>(TabDialogOptions{folder->Path(), "/x/stowline", &boxes});
        dlg->OnInitDialog();
        dlg->CentreOnScreen();
        dlg->show();
        QApplication::setActiveWindow(dlg.get());
        QApplication::processEvents();
    }
    test::RecordingBoxes boxes;
    std::unique_ptr<test::ProgramFolder> folder;
    std::unique_ptr<CTabDialog> dlg;
};

TEST_F(WindowLayoutTest, EveryControlCanBeReachedOnThisScreen) {
    const QRect avail = dlg->screen()->availableGeometry();
    if (const char* want = std::getenv("STOWLINE_TEST_SCREEN")) {
        ASSERT_EQ(QString::fromLatin1(want),
                  QStringLiteral("%1x%2").arg(avail.width()).arg(avail.height()));
    }
    EXPECT_TRUE(avail.contains(dlg->geometry()))
        << "window " << dlg->width() << "x" << dlg->height() << " on " << avail.width() << "x"
        << avail.height();
    if (avail.width() >= dlg->DesignSize().width() + 8 &&
        avail.height() >= dlg->DesignSize().height() + 34) {
        EXPECT_EQ(dlg->DesignSize(), dlg->size()) << "the design size where the screen allows";
    }
    // The top row where the template puts it.
    const DialogUnits du(dlg->font());
    QScrollArea* scroll = dlg->ScrollArea();
    EXPECT_EQ(du.Map(7, 7, 44, 35).topLeft(),
              dlg->GetDlgItem(CTabDialog::kNetworkPicture)->geometry().topLeft());

    CMyTabCtrl& tab = dlg->TabCtrl();
    QWidget* viewport = scroll->viewport();
    for (int page = 0; page < tab.ItemCount(); ++page) {
        tab.SelectPage(page);
        QApplication::processEvents();
        int checked = 0;
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            if (!w->isVisible() || (w->focusPolicy() & Qt::TabFocus) == 0 ||
                !scroll->widget()->isAncestorOf(w)) {
                continue;
            }
            // The whole control scrolled into view (ensureWidgetVisible would
            // only bring an edit box's caret).
            const QPoint centre = w->mapTo(scroll->widget(), w->rect().center());
            scroll->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
            const QRect shown(w->mapTo(viewport, QPoint(0, 0)), w->size());
            const bool fits = w->width() <= viewport->width() && w->height() <= viewport->height();
            EXPECT_TRUE(fits ? viewport->rect().contains(shown)
                             : viewport->rect().intersects(shown))
                << "page " << page << ": " << w->metaObject()->className() << " "
                << w->objectName().toStdString() << " at " << shown.x() << "," << shown.y();
            ++checked;
        }
        EXPECT_GE(checked, 3) << "page " << page;
    }
    const QRect viewOnScreen(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    EXPECT_TRUE(avail.contains(viewOnScreen));
}

TEST_F(WindowLayoutTest, PagesGrowWithTheWindow) {
    CMyTabCtrl& tab = dlg->TabCtrl();
    const QSize design = dlg->DesignSize();
    dlg->resize(design);
    QApplication::processEvents();
    auto* box = static_cast<QWidget*>(tab.Page1().GetDlgItem(CTxRxMonitorPage::kRecvHexEdit));
    auto* send = tab.Page1().GetDlgItem(CTxRxMonitorPage::kSendButton);
    const QSize boxBefore = box->size(), tabBefore = tab.size();
    const QPoint sendBefore = send->pos();
    tab.SelectPage(2);
    QApplication::processEvents();
    const QSize tableBefore = tab.Page2()->View()->size();

    dlg->resize(design + QSize(300, 200));
    QApplication::processEvents();
    EXPECT_EQ(tabBefore + QSize(300, 200), tab.size());
    EXPECT_GT(tab.Page2()->View()->width(), tableBefore.width() + 250);
    EXPECT_GT(tab.Page2()->View()->height(), tableBefore.height());
    tab.SelectPage(1);
    QApplication::processEvents();
    // The page's own template is a little wider than the room it has at the
    // design size; the boxes grow by what the page has beyond it.
    const int grown = box->width() - boxBefore.width();
    EXPECT_GE(grown, 280);
    EXPECT_NEAR(boxBefore.height() + 50, box->height(), 2) << "a quarter of the height each";
    EXPECT_EQ(sendBefore + QPoint(grown, 0), send->pos()) << "the right column moves along";
    EXPECT_EQ(dlg->ScrollArea()->viewport()->size(), dlg->ScrollArea()->widget()->size())
        << "nothing to scroll";
}

TEST_F(WindowLayoutTest, PageKeysAndTabOutOfATraceBox) {
    CMyTabCtrl& tab = dlg->TabCtrl();
    QWidget* port = dlg->GetDlgItem(CTabDialog::kPortBox);
    port->setFocus();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int page;
    };
    const Step steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_PageDown, Qt::ControlModifier, 2},
        {Qt::Key_PageDown, Qt::ControlModifier, 3},
        {Qt::Key_PageDown, Qt::ControlModifier, 0},  // round the row
        {Qt::Key_PageUp, Qt::ControlModifier, 3},
        {Qt::Key_PageUp, Qt::ControlModifier, 2},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
    };
    for (const Step& s : steps) {
        QWidget* target =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : dlg.get();
        QTest::keyClick(target, s.key, s.mods);
        EXPECT_EQ(s.page, tab.currentPage) << "key " << s.key;
        EXPECT_EQ(s.page, tab.GetCurSel());
        EXPECT_TRUE(tab.PageAt(s.page)->isVisible());
    }

    // On the Debug page: Tab leaves a trace box, whose text stays as it was;
    // Ctrl+Tab from inside one switches pages.
    auto* box =
        static_cast<QPlainTextEdit*>(tab.Page1().GetDlgItem(CTxRxMonitorPage::kRecvHexEdit));
    box->setPlainText(QStringLiteral("0B 52"));
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_FALSE(box->hasFocus());
    EXPECT_EQ("0B 52", box->toPlainText());
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(2, tab.currentPage);
    EXPECT_EQ("0B 52", box->toPlainText());

    // On the Gateways page the sort order is chosen from the keyboard.
    CGatewaysPage* page = tab.Page2();
    page->SortChoice()->setFocus();
    QTest::keyClick(page->SortChoice(), Qt::Key_Down);
    EXPECT_EQ(CGatewaysModel::kAddress, page->View()->horizontalHeader()->sortIndicatorSection());
}

}  // namespace
}  // namespace stowline

namespace stowline {
namespace {

// Every control is a Tab stop, in the order the page reads (top row, the
// tabs, the page's controls from the top), and every stop is a control that
// shows it has the focus: none is a frame or a scroll area.
TEST_F(WindowLayoutTest, TabCyclesThroughEveryControlOfThePage) {
    CMyTabCtrl& tab = dlg->TabCtrl();
    CGatewaysPage* gateways = tab.Page2();
    auto* events = static_cast<CEventsPage*>(tab.Page3());
    auto debug = [&](int id) { return tab.Page1().GetDlgItem(id); };
    const std::vector<QWidget*> top{dlg->GetDlgItem(CTabDialog::kPortBox),
                                    dlg->GetDlgItem(CTabDialog::kRegStartupCheck), &tab};
    const std::vector<std::vector<QWidget*>> pages{
        {tab.Page0().GetDlgItem(CStwSetupDlg::kFolderEdit),
         tab.Page0().GetDlgItem(CStwSetupDlg::kBrowseButton), tab.Page0().GetDlgItem(1086),
         tab.Page0().GetDlgItem(1089)},
        {debug(CTxRxMonitorPage::kSentHexEdit), debug(CTxRxMonitorPage::kSentAsciiEdit),
         debug(CTxRxMonitorPage::kRecvHexEdit), debug(CTxRxMonitorPage::kRecvAsciiEdit),
         debug(CTxRxMonitorPage::kRtuChoice), debug(CTxRxMonitorPage::kCommandSelector),
         debug(CTxRxMonitorPage::kSendButton), debug(CTxRxMonitorPage::kDisplayTimeBox),
         debug(CTxRxMonitorPage::kFollowChoice), debug(CTxRxMonitorPage::kPauseButton),
         debug(CTxRxMonitorPage::kClearButton), debug(CTxRxMonitorPage::kSaveButton)},
        // "Clear file errors" is off while there are none.
        {gateways->FilterBox(), gateways->ShowChoice(), gateways->SortChoice(),
         gateways->findChild<QCheckBox*>(), gateways->findChild<QPushButton*>("export"),
         gateways->View(), gateways->Readings()->Table(), gateways->Readings()->PlotChoice(),
         gateways->Readings()->SpanChoice()},
        {events->GatewayFilter(), events->KindFilter(), events->List()},
    };
    auto name = [](QWidget* w) {
        return w == nullptr ? std::string("none")
                            : std::string(w->metaObject()->className()) + " \"" +
                                  w->property("text").toString().toStdString() + "\"";
    };
    for (int page = 0; page < tab.ItemCount(); ++page) {
        tab.SelectPage(page);
        QApplication::processEvents();
        std::vector<QWidget*> expected = top;
        expected.insert(expected.end(), pages[page].begin(), pages[page].end());
        expected.front()->setFocus();
        ASSERT_TRUE(expected.front()->hasFocus());
        std::vector<QWidget*> stops{expected.front()};
        for (std::size_t i = 0; i < expected.size() + 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == expected.front()) {
                break;
            }
            stops.push_back(now);
        }
        EXPECT_EQ(stops.size(), expected.size()) << "page " << page;
        for (std::size_t i = 0; i < std::min(stops.size(), expected.size()); ++i) {
            EXPECT_EQ(stops[i], expected[i]) << "page " << page << " stop " << i << ": "
                                             << name(stops[i]) << ", not " << name(expected[i]);
        }
        for (QWidget* w : stops) {
            EXPECT_TRUE(w->isVisible() && w->isEnabled()) << name(w);
        }
        // Nothing that takes the Tab key is left out.
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0 &&
                w->focusProxy() == nullptr) {
                EXPECT_NE(std::find(stops.begin(), stops.end(), w), stops.end())
                    << "page " << page << ": " << name(w) << " is no Tab stop";
            }
        }
    }
    // On the tabs, the arrow keys switch pages and the focus stays there.
    tab.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&tab, Qt::Key_Right);
    EXPECT_EQ(tab.currentPage, 0);
    EXPECT_TRUE(tab.hasFocus());
    QTest::keyClick(&tab, Qt::Key_Left);
    EXPECT_EQ(tab.currentPage, CTabDialog::kEventsPage);
}

}  // namespace
}  // namespace stowline
