// The Events page in the window: what the program tells on stderr about the
// gateways and the files, listed newest first, narrowed by gateway and kind.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include "app/app_support.h"
#include "app/tab_dialog.h"
#include "tests/common/frames.h"
#include "tests/common/loopback.h"
#include "ui/events_page.h"
#include "ui/gateways_page.h"
#include "ui/readings_pane.h"
#include "ui/tab_ctrl.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

std::vector<std::string> Column(const QTableWidget& list, int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < list.rowCount(); ++row) {
        cells.push_back(list.item(row, column)->text().toStdString());
    }
    return cells;
}

TEST(EventsPage, ListsTheGatewaysAndFileErrorsNewestFirstAndFilters) {
    test::EnsureApp();
    QTemporaryDir data;
    test::ProgramFolder folder("[setup]\r\npath=" + data.path().toStdString() + "/\r\n");
    test::RecordingBoxes boxes;
    CTabDialog dlg(TabDialogOptions{folder.Path(), "", &boxes});
    dlg.OnInitDialog();
    dlg.show();
    // The records' folder cannot be made: a file stands in its place.
    test::WriteFile(data.path().toStdString() + "/Korvane", "");

    test::GatewayClient one;
    test::GatewayClient two;
    ASSERT_TRUE(one.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(one.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#23.5\t")));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().fileErrors == 1; }));
    ASSERT_TRUE(two.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(two.Send(testing::InboundFrame("RTU00002", 0x31, "1700000000\t7\t#1A#1\t")));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().fileErrors == 2; }));
    two.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 1; }));

    // The last page, by the page keys from the first.
    CMyTabCtrl& tab = dlg.TabCtrl();
    tab.SelectPage(0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    ASSERT_EQ(tab.currentPage, CTabDialog::kEventsPage);
    auto* page = static_cast<CEventsPage*>(tab.Page3());
    ASSERT_TRUE(page->isVisible());
    EXPECT_TRUE(page->GatewayFilter()->hasFocus()) << "the page's first stop takes the focus";
    QTableWidget& list = *page->List();
    // RTU00001's file error comes after it connected: its frame was recorded
    // only once the gateway had named itself.
    EXPECT_EQ(Column(list, CEventsPage::kKindColumn),
              (std::vector<std::string>{"gateway closed", "file error", "gateway connected",
                                        "file error", "gateway connected"}));
    EXPECT_EQ(Column(list, CEventsPage::kGatewayColumn),
              (std::vector<std::string>{"RTU00002", "", "RTU00002", "", "RTU00001"}));
    EXPECT_EQ(0u, Column(list, CEventsPage::kEventColumn)[0].find("gateway RTU00002 closed"));
    EXPECT_NE(std::string::npos, Column(list, CEventsPage::kEventColumn)[1].find("Korvane"));
    const std::string time = Column(list, CEventsPage::kTimeColumn)[0];
    ASSERT_EQ(23u, time.size()) << time << ": local date and time with milliseconds";
    EXPECT_EQ(' ', time[10]);

    QTest::keyClicks(page->GatewayFilter(), "rtu00001");
    EXPECT_EQ(Column(list, CEventsPage::kKindColumn),
              (std::vector<std::string>{"gateway connected"}));
    EXPECT_EQ(page->CountLine()->text().toStdString(),
              "1 of 5 events, newest first (the latest 1000 are kept)");
    page->GatewayFilter()->clear();
    page->KindFilter()->setCurrentIndex(page->KindFilter()->findText("file error"));
    EXPECT_EQ(Column(list, CEventsPage::kKindColumn),
              (std::vector<std::string>{"file error", "file error"}));

    // News while shown: drawn at the next refresh.
    one.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 0; }));
    page->KindFilter()->setCurrentIndex(0);
    page->Refresh();
    EXPECT_EQ(6, list.rowCount());
    EXPECT_EQ("RTU00001", list.item(0, CEventsPage::kGatewayColumn)->text().toStdString());
}

// A name from Setup.ini's [names] stands beside its ID on every place the
// operator reads it, as UTF-8 text beside a Latin-1 ID.
TEST(GatewayNamesInTheWindow, TheTableThePaneTheEventsCopyAndExport) {
    test::EnsureApp();
    QTemporaryDir data;
    const std::string name =
        "Kesselhaus S\xC3\xBC"
        "d";
    test::ProgramFolder folder("[setup]\r\npath=" + data.path().toStdString() +
                               "/\r\n[names]\r\nRTU00001=" + name + "\r\n");
    test::RecordingBoxes boxes;
    CTabDialog dlg(TabDialogOptions{folder.Path(), "", &boxes});
    dlg.OnInitDialog();
    dlg.show();
    test::GatewayClient one;
    test::GatewayClient two;
    ASSERT_TRUE(one.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(one.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#23.5\t")));
    ASSERT_TRUE(two.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(two.Send(testing::InboundFrame("RTU00002", 0x31, "1700000000\t7\t#1A#1\t")));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().readings == 2; }));

    const QString shown = QString::fromUtf8("RTU00001 (Kesselhaus S\u00FCd)");
    CMyTabCtrl& tab = dlg.TabCtrl();
    tab.SelectPage(CTabDialog::kGatewaysPage);
    CGatewaysPage* page = tab.Page2();
    page->Refresh();
    ASSERT_EQ(2, page->Model().rowCount());
    EXPECT_EQ(page->Model().GatewayText(0), shown);
    EXPECT_EQ(page->Model().GatewayText(1), "RTU00002");
    page->View()->setFocus();
    QTest::keyClicks(page->View(), "RTU00001");  // typed: the row whose text starts so
    ASSERT_EQ("RTU00001", page->Readings()->GatewayId());
    EXPECT_TRUE(page->Readings()->Title()->text().contains(shown))
        << page->Readings()->Title()->text().toStdString();
    EXPECT_TRUE(page->SelectedRowsText().startsWith(
        QString::fromUtf8("RTU00001\tKesselhaus S\u00FCd\t127.0.0.1:")))
        << page->SelectedRowsText().toStdString();
    const std::string csv = page->TableCsv();
    EXPECT_EQ(0u, csv.find("Gateway,Name,Address,")) << csv;
    EXPECT_NE(std::string::npos, csv.find("\r\nRTU00001," + name + ",127.0.0.1:")) << csv;

    tab.SelectPage(CTabDialog::kEventsPage);
    auto* events = static_cast<CEventsPage*>(tab.Page3());
    events->Refresh();
    const std::vector<std::string> gateways = Column(*events->List(), CEventsPage::kGatewayColumn);
    EXPECT_EQ(gateways, (std::vector<std::string>{"RTU00002", shown.toStdString()}));
}

}  // namespace
}  // namespace stowline
