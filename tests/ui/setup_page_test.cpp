// The Save-option page: each change written to Setup.ini at once, and the
// folder chooser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/stw_setup_dlg.h"
#include "ui/ui_support.h"

namespace stowline {
namespace {

class SetupPageTest : public ::testing::Test {
  protected:
    void SetUp() override { test::EnsureApp(); }
    std::unique_ptr<CStwSetupDlg> MakePage(int perSensor, int unixTime) {
        auto page = std::make_unique<CStwSetupDlg>(host);
        host.options.saveBySensors = perSensor;
        host.options.saveAsUnixFormat = unixTime;
        page->OnInitDialog();
        page->show();
        return page;
    }
    void Click(CStwSetupDlg& page, int id) {
        QTest::mouseClick(static_cast<QWidget*>(page.GetDlgItem(id)), Qt::LeftButton);
    }

    test::ProgramFolder folder{"[setup]\r\npath=/old/\r\n"};
    test::FakeSetupHost host{folder.Ini()};
};

TEST_F(SetupPageTest, InitialisationShowsTheFlagsAndTheFolder) {
    auto page = MakePage(1, 0);
    EXPECT_TRUE(static_cast<QCheckBox*>(page->GetDlgItem(1086))->isChecked());
    EXPECT_FALSE(static_cast<QCheckBox*>(page->GetDlgItem(1089))->isChecked());
    EXPECT_EQ(static_cast<QLineEdit*>(page->GetDlgItem(1007))->text(), QString("/backup/"));
    EXPECT_EQ(static_cast<QCheckBox*>(page->GetDlgItem(1086))->text(),
              QString(" Save separately by sensor"));
    EXPECT_EQ(static_cast<QCheckBox*>(page->GetDlgItem(1089))->text(),
              QString(" Save as unix time format"));
}

TEST_F(SetupPageTest, EachClickIsWrittenAtOnce) {
    struct Case {
        int id;
        const char* key;
        int start;
        const char* afterFirst;
        const char* afterSecond;
    };
    // A flag read as 2 becomes 0 on the first click: the handler switches the
    // flag, it does not read the check mark.
    const Case cases[] = {{1086, "SaveBySensors", 0, "1", "0"},
                          {1089, "SaveAsUnixFormat", 0, "1", "0"},
                          {1086, "SaveBySensors", 2, "0", "1"},
                          {1089, "SaveAsUnixFormat", 1, "0", "1"}};
    for (const Case& c : cases) {
        auto page = MakePage(c.id == 1086 ? c.start : 0, c.id == 1089 ? c.start : 0);
        Click(*page, c.id);
        EXPECT_EQ(test::IniValue(folder.Ini(), c.key), c.afterFirst)
            << c.key << " from " << c.start;
        const int flag = c.id == 1086 ? host.options.saveBySensors : host.options.saveAsUnixFormat;
        EXPECT_EQ(std::to_string(flag), c.afterFirst);
        Click(*page, c.id);
        EXPECT_EQ(test::IniValue(folder.Ini(), c.key), c.afterSecond) << c.key;
    }
    // The rest of the file stays.
    EXPECT_EQ(test::IniValue(folder.Ini(), "path"), "/old/");
}

TEST_F(SetupPageTest, FolderChooserStoresThePathWithASlash) {
    auto page = MakePage(0, 0);
    std::string answer;
    page->chooseFolder = [&](QWidget*) { return answer; };
    auto* edit = static_cast<QLineEdit*>(page->GetDlgItem(1007));

    answer = "";  // cancelled: nothing changes
    Click(*page, 1010);
    EXPECT_EQ(host.backupFolder, "/backup/");
    EXPECT_EQ(test::IniValue(folder.Ini(), "path"), "/old/");

    answer = "/srv/data";
    Click(*page, 1010);
    EXPECT_EQ(host.backupFolder, "/srv/data/");
    EXPECT_EQ(test::IniValue(folder.Ini(), "path"), "/srv/data/");
    EXPECT_EQ(edit->text(), QString("/srv/data/"));
}

// The box only shows the folder: "..." is the one way to change it, and the
// path can still be selected and copied.
TEST_F(SetupPageTest, FolderBoxIsReadOnlyButCopies) {
    auto page = MakePage(0, 0);
    auto* edit = static_cast<QLineEdit*>(page->GetDlgItem(1007));
    EXPECT_TRUE(edit->isReadOnly());
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), QString("/backup/"));
    EXPECT_EQ(host.backupFolder, "/backup/");
    EXPECT_EQ(test::IniValue(folder.Ini(), "path"), "/old/");

    QApplication::clipboard()->clear();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QString("/backup/"));
}

}  // namespace
}  // namespace stowline
