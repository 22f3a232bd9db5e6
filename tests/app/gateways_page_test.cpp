// The Gateways page in the window: the third tab, the open connections with
// their counters, the totals line, refreshing only while shown.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>

#include "app/app_support.h"
#include "app/tab_dialog.h"
#include "platform/clock.h"
#include "tests/common/frames.h"
#include "tests/common/loopback.h"
#include "ui/gateways_page.h"
#include "ui/readings_pane.h"
#include "ui/tab_ctrl.h"
#include "ui/ui_support.h"
#include "window_rules/colours.h"
#include "window_rules/readings_view.h"

namespace stowline {
namespace {

// The window on a program folder whose Setup.ini has the given lines and a
// backup folder of its own.
struct Window {
    explicit Window(const std::string& settings)
        : folder("[setup]\r\n" + settings + "path=" + data.path().toStdString() + "/\r\n"),
          dlg(TabDialogOptions{folder.Path(), "", &boxes}) {
        dlg.OnInitDialog();
        dlg.show();
    }
    struct App {
        App() { test::EnsureApp(); }
    } app;  // before any Qt object
    QTemporaryDir data;
    test::ProgramFolder folder;
    test::RecordingBoxes boxes;
    CTabDialog dlg;
};

TEST(GatewaysPage, ThirdTabListsOpenConnectionsAndRefreshesOnlyWhileShown) {
    Window w("StaleMinutes=7\r\n");
    CTabDialog& dlg = w.dlg;
    CMyTabCtrl& tab = dlg.TabCtrl();
    ASSERT_EQ(4, tab.ItemCount());
    EXPECT_EQ("Gateways", tab.ItemText(2));
    EXPECT_EQ("Events", tab.ItemText(CTabDialog::kEventsPage));
    CGatewaysPage* page = tab.Page2();
    ASSERT_NE(nullptr, page);
    EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(page->Refreshing());

    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    // A modem's noise ahead of the first frame: bytes of no frame.
    ASSERT_TRUE(gw.Send("+++\r" + test::ExampleFrame()));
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
    EXPECT_TRUE(totals.contains("Unframed bytes 4")) << totals.toStdString();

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

// One gateway's life on the page: its readings in the pane once its row is
// chosen from the keyboard, the row copied and exported, and after it has
// gone a greyed row that the filters find.
TEST(GatewaysPage, ChosenRowShowsReadingsAndADepartedGatewayStays) {
    Window w("");
    CTabDialog& dlg = w.dlg;
    CMyTabCtrl& tab = dlg.TabCtrl();
    CGatewaysPage* page = tab.Page2();
    const CMyTabCtrl::WinRect r = tab.ItemRect(2);
    QTest::mouseClick(&tab, Qt::LeftButton, Qt::NoModifier,
                      QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    ASSERT_TRUE(page->isVisible());

    // An ID with a comma: the CSV export has to quote it.
    const std::string id = "RTU,0001";
    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(gw.Send(testing::InboundFrame(id, 0x31, "1700000000\t7\t#1A#23.5,N/A\t")));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().readings == 2; }));
    page->Refresh();
    ASSERT_EQ(1, page->Model().rowCount());
    EXPECT_EQ(CGatewaysModel::State::kConnected, page->Model().RowState(0));

    CReadingsPane* pane = page->Readings();
    EXPECT_EQ("", pane->GatewayId());
    page->View()->setFocus();
    QTest::keyClick(page->View(), Qt::Key_Down);
    EXPECT_EQ(id, pane->GatewayId());
    ASSERT_EQ(2, pane->Latest().rowCount());
    const QAbstractItemModel& latest = pane->Latest();
    EXPECT_EQ("A_1", latest.data(latest.index(0, CLatestReadingsModel::kSensor)).toString());
    EXPECT_EQ("23.5", latest.data(latest.index(0, CLatestReadingsModel::kValue)).toString());
    EXPECT_EQ("N/A", latest.data(latest.index(1, CLatestReadingsModel::kValue)).toString());
    // Only the number can be plotted.
    ASSERT_EQ(1, pane->PlotChoice()->count());
    EXPECT_EQ("A_1", pane->PlotChoice()->currentText());
    ASSERT_EQ(1, pane->PlotSeries()->count());
    EXPECT_EQ(23.5, pane->PlotSeries()->at(0).y());
    const QList<QAbstractAxis*> axes = pane->PlotSeries()->attachedAxes();
    ASSERT_EQ(2, axes.size());
    for (const QAbstractAxis* axis : axes) {
        EXPECT_TRUE(axis->isVisible());
    }

    const QString copied = page->SelectedRowsText();
    EXPECT_TRUE(copied.startsWith("RTU,0001\t127.0.0.1:")) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith("\tyes\t\n")) << copied.toStdString() << ": not left";
    const std::string csv = page->TableCsv();
    EXPECT_EQ(0u, csv.find("Gateway,Address,Connected,Frames,Bad sum,Readings,File err.,Last "
                           "frame,Time-synced,Left\r\n\"RTU,0001\",127.0.0.1:"))
        << csv;
    QTemporaryDir out;
    QString error;
    ASSERT_TRUE(page->ExportCsv(out.filePath("g.csv"), &error)) << error.toStdString();
    QFile written(out.filePath("g.csv"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv, written.readAll().toStdString());
    EXPECT_FALSE(page->ExportCsv(out.path(), &error)) << "a folder is no file";
    EXPECT_FALSE(error.isEmpty());

    gw.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 0; }));
    page->Refresh();
    ASSERT_EQ(1, page->Model().rowCount());
    EXPECT_EQ(CGatewaysModel::State::kDeparted, page->Model().RowState(0));
    const CGatewaysModel& m = page->Model();
    EXPECT_TRUE(m.data(m.index(0, CGatewaysModel::kConnected)).toString().startsWith("last seen "));
    EXPECT_TRUE(m.data(m.index(0, 0), CGatewaysModel::kDepartedRole).toBool());

    struct Case {
        const char* text;
        int show;
        int rows;
    };
    const Case cases[] = {
        {"", CGatewaysTable::kShowAll, 1},       {"", CGatewaysTable::kShowDeparted, 1},
        {"", CGatewaysTable::kShowConnected, 0}, {"", CGatewaysTable::kShowSilent, 0},
        {"rtu,", CGatewaysTable::kShowAll, 1},   {"127.0.0", CGatewaysTable::kShowAll, 1},
        {"RTU9", CGatewaysTable::kShowAll, 0},
    };
    for (const Case& c : cases) {
        page->FilterBox()->setText(QString::fromLatin1(c.text));
        page->ShowChoice()->setCurrentIndex(c.show);
        EXPECT_EQ(c.rows, page->View()->model()->rowCount()) << c.text << " " << c.show;
    }
    // Back again: the row is a connected one once more.
    page->FilterBox()->clear();
    page->ShowChoice()->setCurrentIndex(CGatewaysTable::kShowAll);
    test::GatewayClient again;
    ASSERT_TRUE(again.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(again.Send(testing::InboundFrame(id, 0x31, "1700000000\t7\t#1A#24,1\t")));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().readings == 4; }));
    page->Refresh();
    ASSERT_EQ(1, page->Model().rowCount());
    EXPECT_EQ(CGatewaysModel::State::kConnected, page->Model().RowState(0));

    // Nothing chosen: an empty plot, without the axes of the last choice.
    pane->Show("", nullptr);
    EXPECT_EQ(0, pane->Latest().rowCount());
    EXPECT_EQ(0, pane->PlotSeries()->count());
    for (const QAbstractAxis* axis : axes) {
        EXPECT_FALSE(axis->isVisible());
    }
}

// A silent gateway is seen from any page: in the title and on the Gateways
// tab, until it is heard from again or has gone.
TEST(GatewaysPage, SilentGatewaysShowInTheTitleAndOnTheTab) {
    test::EnsureApp();
    std::int64_t now = platform::NowSeconds();
    platform::SetClockForTesting([&now] { return now; });
    struct Restore {
        ~Restore() { platform::SetClockForTesting({}); }
    } restore;
    Window w("StaleMinutes=1\r\n");
    CTabDialog& dlg = w.dlg;
    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(gw.Send(test::ExampleFrame()));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().frames == 1; }));
    dlg.UpdateAttention();
    EXPECT_EQ("Stowline", dlg.windowTitle());
    EXPECT_EQ("Gateways", dlg.TabCtrl().ItemText(2));

    now += 61;
    dlg.UpdateAttention();
    EXPECT_EQ("Stowline (1 silent)", dlg.windowTitle());
    EXPECT_EQ("Gateways (1 silent)", dlg.TabCtrl().ItemText(2));
    // The window's own timer keeps it so.
    QTest::qWait(CTabDialog::kAttentionMs + 200);
    EXPECT_EQ("Stowline (1 silent)", dlg.windowTitle());

    gw.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 0; }));
    dlg.UpdateAttention();
    EXPECT_EQ("Stowline", dlg.windowTitle());
    EXPECT_EQ("Gateways", dlg.TabCtrl().ItemText(2));
}

// Under the totals: the connection rules in force, then, with the broker
// output on, its state; without it no more.
TEST(GatewaysPage, TheBrokerOutputsStateStandsUnderTheTotals) {
    const struct {
        std::string settings;
        QString second;  // "" for no second line
    } cases[] = {
        {"", ""},
        // A broker port where nobody listens: the output retries, recording goes on.
        {"MqttHost=127.0.0.1\r\nMqttPort=" + std::to_string(testing::FreePort()) + "\r\n",
         "MQTT not connected, backlog 0 B"},
    };
    for (const auto& c : cases) {
        Window w(c.settings);
        CMyTabCtrl& tab = w.dlg.TabCtrl();
        const CMyTabCtrl::WinRect r = tab.ItemRect(2);
        QTest::mouseClick(&tab, Qt::LeftButton, Qt::NoModifier,
                          QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        const QStringList lines = tab.Page2()->TotalsText().split('\n');
        ASSERT_TRUE(lines[0].startsWith("Connections 0/99")) << lines[0].toStdString();
        ASSERT_EQ(lines.size(), c.second.isEmpty() ? 2 : 3) << c.settings;
        EXPECT_EQ(lines[1], "Connections from: everyone; per address: no limit");
        if (lines.size() > 2) {
            EXPECT_EQ(lines[2], c.second);
        }
    }
}

}  // namespace
}  // namespace stowline

namespace stowline {
namespace {

// "Overflow ListenSocket " at full load: told without stopping the window,
// once each time the table becomes full; the totals say so meanwhile.
TEST(GatewaysPage, FullTableIsToldOnceEachTimeItFillsWithoutBlocking) {
    Window w("");
    CTabDialog& dlg = w.dlg;
    const int port = dlg.Server().ListeningPort();
    std::vector<std::unique_ptr<test::GatewayClient>> gateways;
    for (int i = 0; i < CGatewayServer::kTableSize - 1; ++i) {
        gateways.push_back(std::make_unique<test::GatewayClient>());
        ASSERT_TRUE(gateways.back()->Connect(port));
    }
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 99; }));
    EXPECT_EQ(w.boxes.notices, 1);
    EXPECT_EQ(w.boxes.deepest, 0) << "no box held the window in a loop of its own";
    EXPECT_EQ(w.boxes.Texts().back(), "Overflow ListenSocket ");
    dlg.TabCtrl().SelectNextPage(2);
    EXPECT_TRUE(dlg.TabCtrl().Page2()->TotalsText().contains("Connections 99/99 (full)"));
    // A gateway drops and comes back between two looks: no news.
    gateways.front()->Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 98; }));
    ASSERT_TRUE(gateways.front()->Connect(port));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 99; }));
    dlg.UpdateAttention();
    EXPECT_EQ(w.boxes.notices, 1);
    // A look finds a slot free: the next fill is told again.
    gateways.back()->Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 98; }));
    dlg.UpdateAttention();
    dlg.TabCtrl().Page2()->Refresh();
    EXPECT_TRUE(dlg.TabCtrl().Page2()->TotalsText().contains("Connections 98/99    "));
    ASSERT_TRUE(gateways.back()->Connect(port));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 99; }));
    EXPECT_EQ(w.boxes.notices, 2);
}

// The file errors in the title and the totals can be acknowledged: the
// window's count goes to 0, the server's (the metrics') keeps counting.
TEST(GatewaysPage, FileErrorsCanBeAcknowledged) {
    Window w("");
    CTabDialog& dlg = w.dlg;
    // The records' folder cannot be made: a file stands in its place.
    test::WriteFile(w.data.path().toStdString() + "/Korvane", "");
    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(gw.Send(test::ExampleFrame() + test::ExampleFrame()));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().fileErrors == 2; }));
    dlg.TabCtrl().SelectNextPage(2);
    CGatewaysPage* page = dlg.TabCtrl().Page2();
    page->Refresh();
    dlg.UpdateAttention();
    EXPECT_EQ(dlg.windowTitle(), "Stowline (2 file errors)");
    ASSERT_TRUE(page->AcknowledgeButton()->isEnabled());
    page->AcknowledgeButton()->click();
    EXPECT_EQ(dlg.windowTitle(), "Stowline");
    EXPECT_EQ(dlg.TabCtrl().ItemText(2), "Gateways");
    EXPECT_TRUE(page->TotalsText().contains("File errors 0")) << page->TotalsText().toStdString();
    EXPECT_FALSE(page->AcknowledgeButton()->isEnabled());
    EXPECT_EQ(dlg.Server().Totals().fileErrors, 2u) << "the metrics keep counting";
    ASSERT_TRUE(gw.Send(test::ExampleFrame()));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().fileErrors == 3; }));
    dlg.UpdateAttention();
    EXPECT_EQ(dlg.windowTitle(), "Stowline (1 file error)");
}

}  // namespace
}  // namespace stowline

namespace stowline {
namespace {

// The pane follows the highlighted row, shows nothing before one is chosen,
// and keeps its gateway while the filter hides the row.
TEST(GatewaysPage, ReadingsPaneKeepsTheChosenGatewayThroughTheFilter) {
    Window w("");
    CTabDialog& dlg = w.dlg;
    std::vector<std::unique_ptr<test::GatewayClient>> gateways;
    for (const char* id : {"RTU00001", "RTU00002", "RTU00090"}) {
        gateways.push_back(std::make_unique<test::GatewayClient>());
        ASSERT_TRUE(gateways.back()->Connect(dlg.Server().ListeningPort()));
        ASSERT_TRUE(
            gateways.back()->Send(testing::InboundFrame(id, 0x31, "1700000000\t7\t#1A#5\t")));
    }
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().readings == 3; }));
    dlg.TabCtrl().SelectNextPage(2);
    CGatewaysPage* page = dlg.TabCtrl().Page2();
    CReadingsPane* pane = page->Readings();
    page->Refresh();
    // The table's cursor lands on the first row with the focus: no choice.
    page->View()->setFocus();
    EXPECT_EQ(pane->GatewayId(), "");
    EXPECT_EQ(pane->Title()->text(), "Choose a gateway to see its latest readings.");

    page->View()->selectRow(1);
    ASSERT_EQ(pane->GatewayId(), "RTU00002");
    page->FilterBox()->setText("RTU0009");
    page->Refresh();
    EXPECT_EQ(pane->GatewayId(), "RTU00002") << "the filter hides the row, the choice stays";
    EXPECT_EQ(pane->Title()->text(),
              "Latest readings of RTU00002 (its row is hidden by the filter)");
    EXPECT_TRUE(page->View()->selectionModel()->selectedRows().isEmpty())
        << "the row shown is not highlighted as if chosen";
    page->FilterBox()->clear();
    page->Refresh();
    EXPECT_EQ(pane->GatewayId(), "RTU00002");
    EXPECT_EQ(pane->Title()->text(), "Latest readings of RTU00002");
    const QModelIndexList rows = page->View()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().data().toString(), "RTU00002") << "highlighted again";
    // Another choice follows the highlight.
    page->View()->selectRow(2);
    EXPECT_EQ(pane->GatewayId(), "RTU00090");
    // A connection that has named no gateway: said so, not "choose one".
    test::GatewayClient quiet;
    ASSERT_TRUE(quiet.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 4; }));
    page->Refresh();
    page->View()->selectRow(0);  // an empty ID sorts first
    EXPECT_EQ(pane->Title()->text(), kNoGatewayIdHeading);
}

}  // namespace
}  // namespace stowline

namespace stowline {
namespace {

Rgb RgbOf(QColor c) {
    return Rgb{c.red(), c.green(), c.blue()};
}

// The strongest contrast of any pixel in the rectangle against its ground:
// what a text drawn there reaches (anti-aliasing only lightens its edges).
double BestContrastIn(const QImage& image, QRect r, QColor ground) {
    double best = 1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            best = std::max(best, ContrastRatio(RgbOf(image.pixelColor(x, y)), RgbOf(ground)));
        }
    }
    return best;
}

// A dark palette (Breeze Dark's): every text of the Gateways page 4.5:1 on
// what it is drawn on, the plot on the page's colours instead of white.
TEST(GatewaysPage, DarkPaletteTextsReadAndThePlotFollows) {
    Window w("");
    CTabDialog& dlg = w.dlg;
    QPalette dark = dlg.palette();
    dark.setColor(QPalette::Window, QColor(42, 46, 50));
    dark.setColor(QPalette::Base, QColor(27, 30, 32));
    // What the toolkit makes of a dark desktop palette that names no
    // alternate row colour: white stripes under white text.
    dark.setColor(QPalette::AlternateBase, QColor(255, 255, 255));
    dark.setColor(QPalette::Button, QColor(49, 54, 59));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(role, QColor(252, 252, 252));
    }
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(101, 101, 101));
    dark.setColor(QPalette::PlaceholderText, QColor(40, 44, 48));  // 1.1:1, as seen
    dark.setColor(QPalette::Highlight, QColor(61, 174, 233));
    dlg.setPalette(dark);
    QApplication::processEvents();

    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(dlg.Server().ListeningPort()));
    ASSERT_TRUE(gw.Send(testing::InboundFrame("RTU00001", 0x31, "1700000000\t7\t#1A#5\t")));
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().Totals().readings == 1; }));
    gw.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Server().ActiveCount() == 0; }));
    dlg.TabCtrl().SelectNextPage(2);
    CGatewaysPage* page = dlg.TabCtrl().Page2();
    page->Refresh();
    page->View()->selectRow(0);
    QApplication::processEvents();

    const QPalette& filter = page->FilterBox()->palette();
    EXPECT_GE(ContrastRatio(RgbOf(filter.color(QPalette::PlaceholderText)),
                            RgbOf(filter.color(QPalette::Base))),
              kMinTextContrast);

    QChart* chart = page->Readings()->Chart();
    const QColor ground = chart->backgroundBrush().color();
    EXPECT_EQ(ground, dark.color(QPalette::Base)) << "no white plot";
    for (QAbstractAxis* axis : chart->axes()) {
        EXPECT_GE(ContrastRatio(RgbOf(axis->labelsBrush().color()), RgbOf(ground)),
                  kMinTextContrast);
    }
    EXPECT_GE(ContrastRatio(RgbOf(page->Readings()->PlotSeries()->pen().color()), RgbOf(ground)),
              kMinMarkContrast);

    const QPalette& rows = page->View()->palette();
    EXPECT_GE(ContrastRatio(RgbOf(rows.color(QPalette::Text)),
                            RgbOf(rows.color(QPalette::AlternateBase))),
              kMinTextContrast);
    // The departed row, drawn, not chosen (a chosen row has the highlight).
    page->View()->clearSelection();
    QApplication::processEvents();
    const QImage table = page->View()->viewport()->grab().toImage();
    const QRect row = page->View()->visualRect(page->View()->model()->index(0, 0));
    EXPECT_GE(BestContrastIn(table, row, table.pixelColor(row.left() + 1, row.top() + 1)),
              kMinTextContrast);
    // The unselected tabs' text.
    CMyTabCtrl& tab = dlg.TabCtrl();
    const QImage tabs = tab.grab().toImage();
    for (int i : {0, 1}) {
        const QRect r = tab.ItemRect(i).ToQRect();
        EXPECT_GE(BestContrastIn(tabs, r, tab.GetTabColor(false)), kMinTextContrast) << i;
    }
}

}  // namespace
}  // namespace stowline
