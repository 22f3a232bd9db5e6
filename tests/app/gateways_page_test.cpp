// The Gateways page in the window: the third tab, the open connections with
// their counters, the totals line, refreshing only while shown.
#include <gtest/gtest.h>

#include <QTableView>
#include <QTest>

#include "app/app_support.h"
#include "app/tab_dialog.h"
#include "ui/gateways_page.h"
#include "ui/tab_ctrl.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

TEST(GatewaysPage, ThirdTabListsOpenConnectionsAndRefreshesOnlyWhileShown) {
    test::EnsureApp();
    QTemporaryDir data;
    test::ProgramFolder folder("[setup]\r\nStaleMinutes=7\r\npath=" + data.path().toStdString() +
                               "/\r\n");
    test::RecordingBoxes boxes;
    CTabDialog dlg(TabDialogOptions{folder.Path(), "", &boxes});
    dlg.OnInitDialog();
    dlg.show();
    CMyTabCtrl& tab = dlg.TabCtrl();
    ASSERT_EQ(3, tab.ItemCount());
    EXPECT_EQ("Gateways", tab.ItemText(2));
    CGatewaysPage* page = tab.Page2();
    ASSERT_NE(nullptr, page);
    EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(page->Refreshing());

    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(gw.Send(test::ExampleFrame()));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().frames == 1; }));
    EXPECT_EQ(0, page->Model().rowCount()) << "hidden: not refreshed";

    // A click on the third tab shows the page, which takes the figures at once.
    const CMyTabCtrl::WinRect r = tab.ItemRect(2);
    QTest::mouseClick(&tab, Qt::LeftButton, Qt::NoModifier,
                      QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_EQ(2, tab.currentPage);
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(tab.Page0().isVisible());
    EXPECT_FALSE(tab.Page1().isVisible());
    EXPECT_TRUE(page->Refreshing());
    ASSERT_EQ(1, page->Model().rowCount());
    const CGatewaysModel& m = page->Model();
    EXPECT_EQ("RTU00001", m.data(m.index(0, CGatewaysModel::kGateway)).toString());
    EXPECT_EQ("1", m.data(m.index(0, CGatewaysModel::kFrames)).toString());
    EXPECT_EQ("yes", m.data(m.index(0, CGatewaysModel::kTimeSync)).toString());
    const QString totals = page->TotalsText();
    EXPECT_TRUE(totals.contains("Connections 1/99")) << totals.toStdString();
    EXPECT_TRUE(totals.contains(QStringLiteral("Port %1").arg(dlg.Server().ListeningPort())))
        << totals.toStdString();
    EXPECT_TRUE(totals.contains("File errors 0")) << totals.toStdString();

    // Within a refresh, a second connection appears.
    test::GatewayClient second;
    ASSERT_TRUE(second.Connect(dlg.Server().ListeningPort()));
    EXPECT_TRUE(test::WaitFor([&] { return page->Model().rowCount() == 2; },
                              CGatewaysTable::kRefreshMs * 3));

    // Back on another tab the page stops refreshing.
    const CMyTabCtrl::WinRect r0 = tab.ItemRect(0);
    QTest::mouseClick(&tab, Qt::LeftButton, Qt::NoModifier,
                      QPoint((r0.left + r0.right) / 2, (r0.top + r0.bottom) / 2));
    EXPECT_EQ(0, tab.currentPage);
    EXPECT_TRUE(tab.Page0().isVisible());
    EXPECT_FALSE(page->Refreshing());
    second.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 1; }));
    QTest::qWait(CGatewaysTable::kRefreshMs * 2);
    EXPECT_EQ(2, page->Model().rowCount()) << "refreshed while hidden";
}

}  // namespace
}  // namespace stowline
