// The main window: start-up order, Port box, start-up registration, the
// indicators, the ways the program ends and the about box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/about_dlg.h"
#include "app/app_support.h"
#include "app/tab_dialog.h"
#include "common/loopback.h"
#include "common/temp_dir.h"
#include "common/window_cases.h"
#include "platform/autostart.h"
#include "platform/host_address.h"
#include "ui/picture_ctrl.h"
#include "ui/tab_ctrl.h"
#include "ui/ui_support.h"
#include "window_rules/colours.h"
#include "window_rules/port_box.h"

namespace stowline {
namespace {

using test::IniValue;

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { test::EnsureApp(); }
    void Start(const std::string& ini, const std::vector<std::string>& leaveOut = {}) {
        folder = std::make_unique<test::ProgramFolder>(ini, leaveOut);
        dlg = std::make_unique<CTabDialog>(
            TabDialogOptions{folder->Path(), "/opt/stow line/stowline", &boxes});
        ASSERT_TRUE(dlg->OnInitDialog());
        dlg->show();
    }
    QString Loaded(int pictureId) {
        QString path = dlg->Picture(pictureId).LoadedPath();
        return path.mid(path.lastIndexOf('/') + 1);
    }
    template <class T>
    T* Item(int id) {
        return static_cast<T*>(dlg->GetDlgItem(id));
    }

    test::RecordingBoxes boxes;
    std::unique_ptr<test::ProgramFolder> folder;
    std::unique_ptr<CTabDialog> dlg;
};

TEST_F(MainWindowTest, StartUpShowsTheSettingsAndWritesThePortBack) {
    // No Port key in the file: the start-up write adds it.
    Start("[setup]\r\nRegStartup=1\r\nSaveBySensors=1\r\nSaveAsUnixFormat=0\r\n");
    EXPECT_EQ(dlg->ProgramFolderText(), folder->Path());
    EXPECT_EQ(dlg->BackupFolder(), folder->Path()) << "empty path: the program folder";
    EXPECT_EQ(IniValue(folder->Ini(), "Port"), "");
    EXPECT_EQ(IniValue(folder->Ini(), "RegStartup"), "1");
    EXPECT_TRUE(Item<QCheckBox>(1079)->isChecked());
    EXPECT_TRUE(static_cast<QCheckBox*>(dlg->TabCtrl().Page0().GetDlgItem(1086))->isChecked());
    EXPECT_FALSE(static_cast<QCheckBox*>(dlg->TabCtrl().Page0().GetDlgItem(1089))->isChecked());
    EXPECT_EQ(static_cast<QLineEdit*>(dlg->TabCtrl().Page0().GetDlgItem(1007))->text(),
              QString::fromStdString(folder->Path()));
    EXPECT_EQ(Item<QLabel>(1076)->text(), QString::fromStdString(platform::HostAddress()));

    EXPECT_EQ(dlg->TabCtrl().ItemText(0), QString("SaveOption"));
    EXPECT_EQ(dlg->TabCtrl().ItemText(1), QString("Debug"));
    EXPECT_EQ(dlg->TabCtrl().currentPage, 0);
    EXPECT_TRUE(dlg->TabCtrl().Page0().isVisible());
    EXPECT_FALSE(dlg->TabCtrl().Page1().isVisible());
    EXPECT_EQ(dlg->TabCtrl().ownerDraw, 1);

    EXPECT_EQ(Loaded(1077), QString("LedOff.gif"));
    EXPECT_EQ(Loaded(1078), QString("LedOff.gif"));
    EXPECT_EQ(Loaded(1057), QString("TeskLog.jpg"));
    EXPECT_EQ(Loaded(1037), QString()) << "nothing loads the network picture before a change";
    EXPECT_TRUE(dlg->TimerActive(CTabDialog::kRxLedTimer));
    EXPECT_GT(dlg->Server().ListeningPort(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindowTest, SettingsOfTheFileAreTaken) {
    int port = test::FreePort();
    Start("[setup]\r\npath=/srv/x/\r\nPort=" + std::to_string(port) + "\r\n");
    EXPECT_EQ(dlg->BackupFolder(), "/srv/x/");
    EXPECT_EQ(Item<QLineEdit>(1020)->text(), QString::number(port));
    EXPECT_EQ(dlg->Server().ListeningPort(), port);
    EXPECT_FALSE(Item<QCheckBox>(1079)->isChecked());
}

// Typing saves nothing; Enter or focus-out offers the text, and only a whole
// port from 1 to 65535 is taken (saved and listened on); the rest is said
// beside the box, and the port in force stays.
TEST_F(MainWindowTest, PortBoxTakesOnlyAWholePortWhenOffered) {
    const int first = test::FreePort();
    const int second = test::FreePort();
    struct Case {
        std::string typed;
        bool byEnter;  // else the box loses the focus
        int takenPort;
        const char* said;
    };
    const Case cases[] = {
        {"70000", true, first, "70000 is out of range: not saved (1 to 65535)"},
        {"0", false, first, "0 is no port: not saved (1 to 65535)"},
        {"", true, first, "An empty port is not saved"},
        {std::to_string(second), false, second, ""},
        {"65536", false, second, "65536 is out of range"},
    };
    Start("[setup]\r\nPort=" + std::to_string(first) + "\r\n");
    auto* port = Item<QLineEdit>(1020);
    auto* note = Item<QLabel>(CTabDialog::kPortNote);
    for (const Case& c : cases) {
        const std::string before = IniValue(folder->Ini(), "Port");
        port->setFocus();
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Delete);
        QTest::keyClicks(port, c.typed.c_str());
        EXPECT_EQ(port->text().toStdString(), c.typed) << "the box keeps what was typed";
        EXPECT_EQ(IniValue(folder->Ini(), "Port"), before) << c.typed << ": typing saves nothing";
        if (c.byEnter) {
            QTest::keyClick(port, Qt::Key_Return);
        } else {
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(port, &out);
        }
        EXPECT_EQ(IniValue(folder->Ini(), "Port"), std::to_string(c.takenPort)) << c.typed;
        EXPECT_EQ(dlg->Server().ListeningPort(), c.takenPort) << c.typed;
        const QString listening = QString("Listening on port %1").arg(c.takenPort);
        EXPECT_TRUE(note->text().startsWith(listening))
            << c.typed << ": " << note->text().toStdString();
        EXPECT_EQ(note->text().contains(c.said), true)
            << c.typed << ": " << note->text().toStdString();
        EXPECT_EQ(note->text() == listening + ".", std::string(c.said).empty()) << c.typed;
    }
    EXPECT_TRUE(dlg->isVisible());
}

// A first start with no Port: the system picks one, and the line says which
// (no waiting note although gateways connect and nothing was typed).
TEST_F(MainWindowTest, PortChosenByTheSystemIsShownBesideTheBox) {
    Start("[setup]\r\n");
    const int listening = dlg->Server().ListeningPort();
    ASSERT_NE(listening, 0);
    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(listening));
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 1; }));
    dlg->UpdateAttention();
    EXPECT_EQ(Item<QLabel>(CTabDialog::kPortNote)->text(),
              QString("Listening on port %1.").arg(listening));
}

// A port taken while gateways are connected waits for the last one to go,
// and the line beside the box says so until then.
TEST_F(MainWindowTest, PortTakenWhileConnectedSaysItWaits) {
    Start("[setup]\r\nPort=0\r\n");
    const int first = dlg->Server().ListeningPort();
    ASSERT_NE(0, first);
    test::GatewayClient gw;
    ASSERT_TRUE(gw.Connect(first));
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 1; }));
    auto* port = Item<QLineEdit>(1020);
    auto* note = Item<QLabel>(CTabDialog::kPortNote);
    const int next = test::FreePort();
    port->setFocus();
    port->setText(QString::number(next));
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_TRUE(note->text().contains(kPortWaitsNote)) << note->text().toStdString();
    gw.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ListeningPort() == next; }, 5000));
    dlg->UpdateAttention();
    EXPECT_EQ(note->text(), QString("Listening on port %1.").arg(next));
}

// A port another program holds: said beside the box and in the title, tried
// again, and taken once it is free. Held by another copy of this program, the
// line names that copy.
TEST_F(MainWindowTest, BusyPortIsSaidAndTriedAgain) {
    testing::TempDir runtime;
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1), 0);
    const int busy = test::FreePort();
    test::WriteFile(runtime.Path() + "/stowline-port-" + std::to_string(busy),
                    "1\n/home/first/.config/stowline/Setup.ini\n");  // process 1 always runs
    std::optional<testing::PortHolder> holder(std::in_place, busy);
    ASSERT_TRUE(holder->Holding());
    Start("[setup]\r\nPort=" + std::to_string(busy) + "\r\n");
    dlg->UpdateAttention();
    auto* note = Item<QLabel>(CTabDialog::kPortNote);
    EXPECT_EQ(dlg->Server().ListeningPort(), 0);
    EXPECT_EQ(note->text(), QString("Not listening: port %1 is used by another Stowline (process "
                                    "1, /home/first/.config/stowline/Setup.ini); tried again "
                                    "every second.")
                                .arg(busy));
    EXPECT_TRUE(dlg->windowTitle().contains(QString("port %1 used by another Stowline").arg(busy)))
        << dlg->windowTitle().toStdString();
    // Another program: the system's reason.
    std::filesystem::remove(runtime.Path() + "/stowline-port-" + std::to_string(busy));
    dlg->UpdateAttention();
    EXPECT_TRUE(note->text().startsWith(QString("Not listening: port %1: ").arg(busy)))
        << note->text().toStdString();
    EXPECT_TRUE(dlg->windowTitle().contains(QString("cannot listen on port %1").arg(busy)));
    holder.reset();
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ListeningPort() == busy; }, 5000));
    dlg->UpdateAttention();
    EXPECT_EQ(note->text(), QString("Listening on port %1.").arg(busy));
    EXPECT_FALSE(dlg->windowTitle().contains("listen")) << dlg->windowTitle().toStdString();
    // This copy's own note, for a copy started after it.
    EXPECT_NE(test::ReadFile(runtime.Path() + "/stowline-port-" + std::to_string(busy))
                  .find(folder->Ini()),
              std::string::npos);
    dlg.reset();
    EXPECT_FALSE(std::filesystem::exists(runtime.Path() + "/stowline-port-" + std::to_string(busy)))
        << "taken away at the end";
    ::unsetenv("XDG_RUNTIME_DIR");
}

// Under a dark palette the check boxes stand out from their page and the
// pictures' black parts from a light backdrop; a light palette keeps both.
TEST_F(MainWindowTest, DarkPaletteKeepsIndicatorsAndPicturesVisible) {
    Start("[setup]\r\n");
    auto rgb = [](QColor c) { return Rgb{c.red(), c.green(), c.blue()}; };
    auto cornerOf = [&](int id) { return dlg->GetDlgItem(id)->grab().toImage().pixelColor(0, 0); };
    dlg->SetNetworkPicture(0);  // the LINK picture, "off"
    const QColor lightPage = dlg->palette().color(QPalette::Window);
    EXPECT_EQ(lightPage.rgb(), cornerOf(CTabDialog::kNetworkPicture).rgb());

    QPalette dark = dlg->palette();
    dark.setColor(QPalette::Window, QColor(42, 46, 50));
    dark.setColor(QPalette::Base, QColor(27, 30, 32));
    dark.setColor(QPalette::Button, QColor(49, 54, 59));
    dark.setColor(QPalette::WindowText, QColor(252, 252, 252));
    dark.setColor(QPalette::Text, QColor(252, 252, 252));
    dlg->setPalette(dark);
    QApplication::processEvents();  // the fill follows once the palette has spread
    const QList<QCheckBox*> checkBoxes = dlg->findChildren<QCheckBox*>();
    ASSERT_GE(checkBoxes.size(), 4);  // start-up, two options, Display Time, ...
    for (QCheckBox* box : checkBoxes) {
        const QPalette& pal = box->palette();
        EXPECT_GE(ContrastRatio(rgb(pal.color(QPalette::Base)), rgb(pal.color(QPalette::Window))),
                  kMinMarkContrast)
            << box->text().toStdString();
    }
    // The pictures follow the page: no light square around them, and the
    // lines and letters of the network picture and the logo read on it.
    const Rgb page = rgb(dark.color(QPalette::Window));
    for (int id : {CTabDialog::kNetworkPicture, CTabDialog::kLogoPicture, CTabDialog::kTxLed}) {
        const QImage shot = dlg->GetDlgItem(id)->grab().toImage();
        EXPECT_LT(ContrastRatio(rgb(shot.pixelColor(0, 0)), page), 1.3) << id;
        if (id == CTabDialog::kTxLed) {
            continue;  // an LED that is off stays dark
        }
        double best = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                best = std::max(best, ContrastRatio(rgb(shot.pixelColor(x, y)), page));
            }
        }
        EXPECT_GE(best, kMinTextContrast) << id;
    }
}

class AutostartTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
    }
    void TearDown() override {
        if (saved) {
            ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    std::string Entry() { return config.path().toStdString() + "/autostart/Stowline.desktop"; }
    void ClickRegister() { QTest::mouseClick(Item<QCheckBox>(1079), Qt::LeftButton); }

    QTemporaryDir config;
    std::optional<std::string> saved;
};

TEST_F(AutostartTest, TwoClicksRegisterAndRemove) {
    Start("[setup]\r\nRegStartup=0\r\n");
    EXPECT_EQ(platform::AutostartEntryPath(), Entry());
    ClickRegister();
    EXPECT_EQ(IniValue(folder->Ini(), "RegStartup"), "1");
    EXPECT_EQ(test::ReadFile(Entry()),
              "[Desktop Entry]\nType=Application\nName=Stowline\n"
              "Exec=\"/opt/stow line/stowline\"\nTerminal=false\n");
    ClickRegister();
    EXPECT_EQ(IniValue(folder->Ini(), "RegStartup"), "0");
    EXPECT_EQ(test::ReadFile(Entry()), "<missing>");
    // Registered again, the entry removed by hand: unregistering says nothing.
    ClickRegister();
    ASSERT_EQ(::unlink(Entry().c_str()), 0);
    ClickRegister();
    EXPECT_TRUE(boxes.boxes.empty());
    // No temporary files are left beside the entry.
    EXPECT_TRUE(QDir(config.path() + "/autostart").entryList(QDir::Files).isEmpty());
}

TEST_F(AutostartTest, FailuresAreReported) {
    // The autostart folder cannot be made: a file stands where it would be.
    test::WriteFile(config.path().toStdString() + "/autostart", "not a folder");
    Start("[setup]\r\nRegStartup=0\r\n");
    ClickRegister();
    EXPECT_EQ(IniValue(folder->Ini(), "RegStartup"), "1") << "written before the entry";
    ClickRegister();
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{" Fail to register!", " Fail to delete!"}));
}

TEST(AutostartText, ExecIsQuotedAsTheSpecificationSays) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/stowline", "\"/usr/bin/stowline\""}, {"/a b/c", "\"/a b/c\""},
        {"/x\"y$z`w", "\"/x\\\\\"y\\\\$z\\\\`w\""},     {"/100%/s", "\"/100%%/s\""},
        {"/back\\slash", "\"/back\\\\\\\\slash\""},
    };
    for (const auto& [path, quoted] : cases) {
        EXPECT_EQ(platform::QuoteExecArgument(path), quoted) << path;
    }
}

TEST(HostAddressRule, SkipsLoopbackAndDownInterfaces) {
    using platform::ChooseHostAddress;
    const std::uint32_t loop = 0x7F000101, lan = 0xC0A80105, other = 0x0A000002;
    EXPECT_EQ(ChooseHostAddress({loop, lan}, {{other, true}}), "192.168.1.5");
    EXPECT_EQ(ChooseHostAddress({loop}, {{0x7F000001, true}, {lan, false}, {other, true}}),
              "10.0.0.2");
    EXPECT_EQ(ChooseHostAddress({loop}, {{lan, false}}), "");
    EXPECT_EQ(ChooseHostAddress({}, {}), "");
}

TEST_F(MainWindowTest, RxLedGoesOff300msAfterTheLastBlock) {
    Start("[setup]\r\n");
    for (int i = 0; i < 4; ++i) {
        dlg->SetRxLed(1);
        EXPECT_EQ(Loaded(1078), QString("LedOn.gif"));
        QTest::qWait(100);
        EXPECT_EQ(Loaded(1078), QString("LedOn.gif")) << "blocks every 100 ms keep it on";
    }
    dlg->SetRxLed(1);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(test::WaitFor([&] { return Loaded(1078) == "LedOff.gif"; }, 2000));
    EXPECT_GE(t.elapsed(), 290);
    EXPECT_LT(t.elapsed(), 600);
    EXPECT_TRUE(dlg->TimerActive(CTabDialog::kRxLedTimer)) << "off is loaded again every 300 ms";
}

TEST_F(MainWindowTest, NetworkPictureFollowsTheConnections) {
    Start("[setup]\r\n");
    int port = dlg->Server().ListeningPort();
    test::GatewayClient a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(test::WaitFor([&] { return Loaded(1037) == "ON.gif"; }));
    EXPECT_TRUE(dlg->Picture(1037).IsAnimated());
    ASSERT_TRUE(b.Connect(port));
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 2; }));
    b.Close();
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 1; }));
    QTest::qWait(150);
    EXPECT_EQ(Loaded(1037), QString("ON.gif"));
    a.Close();
    ASSERT_TRUE(test::WaitFor([&] { return Loaded(1037) == "OFF.gif"; }));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindowTest, MissingNetworkImageIsReported) {
    Start("[setup]\r\n", {"OFF.gif"});
    test::GatewayClient a;
    ASSERT_TRUE(a.Connect(dlg->Server().ListeningPort()));
    ASSERT_TRUE(test::WaitFor([&] { return Loaded(1037) == "ON.gif"; }));
    a.Close();
    ASSERT_TRUE(test::WaitFor([&] { return !boxes.boxes.empty(); }));
    QTest::qWait(150);  // the 100 ms tick sets the picture once more
    ASSERT_GE(boxes.boxes.size(), 1u);
    for (const auto& t : boxes.Texts()) {
        EXPECT_EQ(t, "Fail to find OFF.gif");
    }
    EXPECT_EQ(Loaded(1037), QString("ON.gif")) << "the picture keeps its previous image";
}

// Each box runs a nested loop in which gateways keep coming and going; boxes
// must not pile up one inside the other while nobody is there to close them.
TEST_F(MainWindowTest, MissingNetworkImageBoxesDoNotPileUp) {
    Start("[setup]\r\n", {"ON.gif"});
    const int port = dlg->Server().ListeningPort();
    test::GatewayClient a;
    int opened = 0;
    boxes.whileOpen = [&](const std::string&) {
        if (++opened > 1) {
            return;
        }
        // While the first box is open, the link goes down and up again and again.
        a.Close();
        ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 0; }));
        for (int i = 0; i < 3; ++i) {
            test::GatewayClient c;
            ASSERT_TRUE(c.Connect(port));
            ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 1; }));
            QTest::qWait(150);  // the 100 ms tick sets the picture too
            c.Close();
            ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 0; }));
        }
    };
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(test::WaitFor([&] { return opened >= 1 && boxes.depth == 0; }));
    EXPECT_EQ(boxes.deepest, 1);
    EXPECT_EQ(boxes.Texts().front(), "Fail to find OFF.gif");
    // Once it is closed, the next time the link comes up the box shows again.
    const std::size_t before = boxes.boxes.size();
    test::GatewayClient b;
    ASSERT_TRUE(b.Connect(port));
    ASSERT_TRUE(test::WaitFor([&] { return boxes.boxes.size() > before; }));
}

// A collector runs for months: Enter and Escape anywhere in the window must
// leave it running. Enter on a focused push button presses it.
TEST_F(MainWindowTest, EnterAndEscapeLeaveTheProgramRunning) {
    Start("[setup]\r\n");
    CStwSetupDlg& page = dlg->TabCtrl().Page0();
    int chooserShown = 0;
    page.chooseFolder = [&](QWidget*) {
        ++chooserShown;
        return std::string();
    };
    auto* browse = static_cast<QWidget*>(page.GetDlgItem(CStwSetupDlg::kBrowseButton));
    QWidget* const focused[] = {Item<QWidget>(1020), browse, Item<QWidget>(1079),
                                page.GetDlgItem(CStwSetupDlg::kFolderEdit), dlg.get()};
    dlg->setResult(-1);
    for (QWidget* w : focused) {
        for (auto [key, mod] : {std::pair{Qt::Key_Return, Qt::NoModifier},
                                std::pair{Qt::Key_Enter, Qt::KeypadModifier},
                                std::pair{Qt::Key_Escape, Qt::NoModifier}}) {
            w->setFocus();
            QTest::keyClick(w, key, mod);
            EXPECT_TRUE(dlg->isVisible()) << w->metaObject()->className() << " key " << key;
            EXPECT_EQ(dlg->result(), -1) << w->metaObject()->className() << " key " << key;
        }
    }
    EXPECT_EQ(chooserShown, 2) << "Return and Enter on the focused \"...\" button press it";
    EXPECT_FALSE(Item<QCheckBox>(1079)->isChecked()) << "Enter does not tick the check box";
    EXPECT_TRUE(boxes.questions.empty());
}

TEST_F(MainWindowTest, EnterInThePortBoxListensOnThePortTyped) {
    const int first = test::FreePort();
    Start("[setup]\r\nPort=" + std::to_string(first) + "\r\n");
    ASSERT_EQ(dlg->Server().ListeningPort(), first);
    const int second = test::FreePort();
    auto* port = Item<QLineEdit>(1020);
    port->setFocus();
    port->clear();
    QTest::keyClicks(port, std::to_string(second).c_str());
    EXPECT_EQ(dlg->Server().ListeningPort(), first) << "typing alone does not move the listener";
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_EQ(dlg->Server().ListeningPort(), second);
    EXPECT_EQ(IniValue(folder->Ini(), "Port"), std::to_string(second));
    EXPECT_TRUE(dlg->isVisible());
    test::GatewayClient a;
    ASSERT_TRUE(a.Connect(second));
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 1; }));
}

// The close button, Alt+F4 and the window menu all arrive as a close event.
TEST_F(MainWindowTest, ClosingAsksWhileGatewaysAreConnected) {
    Start("[setup]\r\n");
    dlg->close();
    EXPECT_FALSE(dlg->isVisible()) << "no gateway: closes at once";
    EXPECT_TRUE(boxes.questions.empty());

    for (const testing::CloseCase& c : testing::kCloseCases) {
        Start("[setup]\r\n");
        boxes.questions.clear();
        boxes.answer = c.answer;
        std::vector<std::unique_ptr<test::GatewayClient>> gateways;
        for (int i = 0; i < c.gateways; ++i) {
            gateways.push_back(std::make_unique<test::GatewayClient>());
            ASSERT_TRUE(gateways.back()->Connect(dlg->Server().ListeningPort()));
        }
        ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == c.gateways; }));
        dlg->setResult(-1);
        dlg->close();
        EXPECT_EQ(boxes.questions, std::vector<std::string>{c.question});
        EXPECT_EQ(dlg->isVisible(), !c.answer) << c.question;
        EXPECT_EQ(dlg->result(), c.answer ? QDialog::Rejected : -1);
        EXPECT_EQ(dlg->Server().ActiveCount(), c.gateways) << "the question closes nothing";
    }
}

TEST_F(MainWindowTest, Message1031EndsTheDialogWithoutAsking) {
    Start("[setup]\r\n");
    test::GatewayClient a;
    ASSERT_TRUE(a.Connect(dlg->Server().ListeningPort()));
    ASSERT_TRUE(test::WaitFor([&] { return dlg->Server().ActiveCount() == 1; }));
    dlg->setResult(-1);
    EXPECT_EQ(dlg->SendMessage(CTabDialog::kWmUser + 1, 0, nullptr), 0);
    EXPECT_EQ(dlg->SendMessage(CTabDialog::kWmUser + 7, 0, nullptr), 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.questions.empty());
}

QLabel* LabelWithText(QWidget* w, const QString& text) {
    for (QLabel* l : w->findChildren<QLabel*>()) {
        if (l->text() == text) {
            return l;
        }
    }
    return nullptr;
}

int TextRight(const QLabel* l) {
    return l->x() + l->fontMetrics().horizontalAdvance(l->text());
}

// Gateway IDs of wide letters fit their "Connected Gateway" label whole, and
// the label tells the ID as a tooltip too.
TEST_F(MainWindowTest, GatewayLabelsShowWideIdsWhole) {
    Start("[setup]\r\n");
    for (const char* id : {"MWMWMWM1", "RTU00001", "WWWWWWWW"}) {
        dlg->SetGatewayLabel(0, id);
        auto* label = Item<QLabel>(CTabDialog::kGatewayLabel0);
        EXPECT_EQ(label->text(), QString(id));
        EXPECT_EQ(label->toolTip(), QString(id));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(id), label->width()) << id;
    }
}

TEST_F(MainWindowTest, HostAddressIsNeverCut) {
    Start("[setup]\r\n");
    QLabel* ip = LabelWithText(dlg.get(), "IP :");
    QLabel* portLabel = LabelWithText(dlg.get(), "Port :");
    ASSERT_TRUE(ip && portLabel);
    auto* address = Item<QLabel>(1076);
    auto* port = Item<QLineEdit>(1020);
    QWidget* group = nullptr;
    for (QGroupBox* g : dlg->findChildren<QGroupBox*>()) {
        group = g->title() == "Connected Gateway" ? g : group;
    }
    ASSERT_NE(group, nullptr);
    const int templatePortX = portLabel->x();
    // The last one is wider than the room before "Connected Gateway".
    for (const char* text : {"192.0.2.2", "192.168.100.200", "255.255.255.255", "",
                             "10.100.200.250 192.168.100.200"}) {
        dlg->ShowHostAddress(text);
        EXPECT_EQ(address->text(), QString(text));
        EXPECT_EQ(address->toolTip(), QString(text));
        EXPECT_LE(address->fontMetrics().horizontalAdvance(text), address->width()) << text;
        // The template's places leave 0 or 1 pixel there.
        EXPECT_GE(address->x() - TextRight(ip), 3) << "a gap after \"IP :\": " << text;
        EXPECT_LT(address->geometry().right(), portLabel->x()) << text;
        EXPECT_LT(TextRight(portLabel), port->x()) << text;
        EXPECT_LT(port->geometry().right(), group->x()) << text;
    }
    dlg->ShowHostAddress("192.0.2.2");
    EXPECT_EQ(portLabel->x(), templatePortX) << "a short address keeps the template's places";
    EXPECT_EQ(address->font(), dlg->font());
}

// Qt's own placement put the title bar above the top of a 768-pixel-high
// screen; the offscreen screen is smaller still than the window.
TEST_F(MainWindowTest, PlacedWithRoomForTheTitleBar) {
    folder = std::make_unique<test::ProgramFolder>("[setup]\r\n");
    dlg = std::make_unique<CTabDialog>(TabDialogOptions{folder->Path(), "/x/stowline", &boxes});
    dlg->OnInitDialog();
    dlg->CentreOnScreen();
    dlg->show();
    const QRect avail = dlg->screen()->availableGeometry();
    EXPECT_GE(dlg->geometry().top(), avail.top() + 20);
    EXPECT_GE(dlg->geometry().left(), avail.left());
    if (avail.width() > dlg->width() + 8) {
        EXPECT_NEAR(dlg->geometry().center().x(), avail.center().x(), 2);
    }
}

// "Connected Gateway" reaches into the tab control's rectangle beside the
// tabs: drawn in the window, its bottom edge must look as the box draws it.
TEST_F(MainWindowTest, ConnectedGatewayFrameIsWhole) {
    Start("[setup]\r\n");
    QGroupBox* group = nullptr;
    for (QGroupBox* g : dlg->findChildren<QGroupBox*>()) {
        group = g->title() == "Connected Gateway" ? g : group;
    }
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->geometry().intersects(dlg->TabCtrl().geometry()));
    QImage window = dlg->grab().toImage();
    QImage alone = group->grab().toImage();
    int differing = 0, frame = 0;
    for (int y = alone.height() - 3; y < alone.height(); ++y) {
        for (int x = 0; x < alone.width(); ++x) {
            QColor own(alone.pixel(x, y));
            frame += own != QColor(alone.pixel(x, alone.height() - 8));
            differing += own != QColor(window.pixel(group->x() + x, group->y() + y));
        }
    }
    EXPECT_GT(frame, alone.width() / 2) << "the bottom rows hold the frame's edge";
    EXPECT_EQ(differing, 0);
}

TEST_F(MainWindowTest, AboutBoxFromTheContextMenuAndAltA) {
    Start("[setup]\r\n");
    QString menuItem;
    QTimer::singleShot(50, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menuItem = menu->actions().value(0)->text();
            menu->close();
        }
    });
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(400, 20),
                         dlg->mapToGlobal(QPoint(400, 20)));
    QApplication::sendEvent(dlg.get(), &ev);
    EXPECT_EQ(menuItem, QString("Korvane Information(&A)..."));

    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    QString version, title;
    Qt::WindowFlags flags;
    QTimer::singleShot(50, [&] {
        if (auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            version = static_cast<QLabel*>(about->GetDlgItem(1093))->text();
            title = static_cast<QLabel*>(about->GetDlgItem(1092))->text();
            flags = about->windowFlags();
            about->accept();
        }
    });
    QTest::keyClick(dlg.get(), Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(version, QString("A21.1231"));
    EXPECT_EQ(title, QString("Version : "));
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint))
        << "a modal frame";
    EXPECT_TRUE(dlg->isVisible());
}

}  // namespace
}  // namespace stowline
