#include "app/tab_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "app/about_dlg.h"
#include "platform/autostart.h"
#include "platform/host_address.h"
#include "platform/program_folder.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/stderr_line.h"
#include "ui/picture_ctrl.h"
#include "ui/tab_ctrl.h"

namespace stowline {

const char* const CTabDialog::kAboutItemText = "Korvane Information(&A)...";

namespace {

QString Latin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

CTabDialog::CTabDialog(TabDialogOptions options)
    : options_(std::move(options)),
      qtBoxes_(this),
      boxes_(options_.boxes != nullptr ? options_.boxes : &qtBoxes_),
      tpl_(this, TemplateFont(QStringLiteral("Microsoft Sans Serif"))),
      loop_(std::make_unique<platform::QtEventLoop>()) {
    setFont(TemplateFont(QStringLiteral("Microsoft Sans Serif")));
    setWindowTitle(QStringLiteral("Stowline"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The template gives the controls; the window is sized to hold the tab
    // control with the same margin on the right and below as on its left.
    setFixedSize(tpl_.Units().Map(0, 0, 447, 389).size());

    server_ = std::make_unique<CGatewayServer>(*loop_, *this);
    sink_ = std::make_unique<CFileRecordSink>(static_cast<IRecordEnv&>(*this));

    // Template 132.
    tab_ = new CMyTabCtrl(*this, *server_, *sink_, *boxes_);
    tab_->setParent(this);
    tab_->setFont(font());
    tpl_.Place(kTabControl, tab_, 7, 84, 433, 298);
    auto picture = [this](int id, int x, int y, int w, int h) {
        auto* p = new CPictureEx(this);
        tpl_.Place(id, p, x, y, w, h);
        pictures_[id] = p;
    };
    picture(kNetworkPicture, 7, 7, 44, 35);
    picture(kLogoPicture, 48, 6, 91, 36);
    tpl_.Label(0, QStringLiteral("TX :"), 150, 7, 13, 11);
    tpl_.Label(0, QStringLiteral("RX :"), 150, 25, 13, 11);
    picture(kTxLed, 165, 7, 11, 10);
    picture(kRxLed, 165, 25, 11, 10);
    tpl_.Label(0, QStringLiteral("IP :"), 12, 46, 11, 11);
    // 59 units in the template would run under "Port :" at 72; the address
    // ends where that label begins.
    tpl_.Label(kHostAddress, QString(), 23, 46, 49, 11);
    tpl_.Label(0, QStringLiteral("Port :"), 72, 46, 17, 10);
    auto* port = tpl_.LineEdit(kPortBox, 92, 45, 33, 12);
    auto* reg = tpl_.CheckBox(kRegStartupCheck, QStringLiteral(" Register Startup program"), 10, 58,
                              92, 10);
    tpl_.GroupBox(QStringLiteral("Connected Gateway"), 151, 43, 92, 46);
    for (int row = 0; row < 3; ++row) {
        tpl_.Label(kGatewayLabel0 + 2 * row, QString(), 155, 54 + 11 * row, 39, 10);
        tpl_.Label(kGatewayLabel0 + 2 * row + 1, QString(), 202, 54 + 11 * row, 39, 10);
    }
    tpl_.FinishGroupBoxes();

    connect(reg, &QCheckBox::clicked, this, [this] { OnRegStartupClicked(); });
    connect(port, &QLineEdit::textChanged, this, [this] { OnPortChanged(); });

    // Windows puts the about item into the system menu; here it is the
    // window's context menu, and Alt+A.
    aboutAction_ = new QAction(QString::fromLatin1(kAboutItemText), this);
    aboutAction_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    aboutAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(aboutAction_);
    connect(aboutAction_, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });

    std::string folder =
        options_.programFolder.empty() ? platform::ProgramFolder() : options_.programFolder;
    setWindowIcon(QIcon(QString::fromStdString(folder + "stowline.png")));
}

CTabDialog::~CTabDialog() {
    // Pages first (they reach the server and the recorder), then the pictures,
    // then the sockets.
    timers_.KillAll();
    delete tab_;
    tab_ = nullptr;
    for (auto& [id, p] : pictures_) {
        p->UnLoad();
    }
    if (server_) {
        server_->SetFrameProcessor(nullptr);
        server_->CloseAll();
    }
    server_.reset();
    sink_.reset();
}

CPictureEx& CTabDialog::Picture(int id) const {
    return *pictures_.at(id);
}

bool CTabDialog::OnInitDialog() {
    if (initialised_) {
        return true;
    }
    initialised_ = true;
    // 1-3: the controls exist, the about item is in place, the icon is set.
    // 4: the program folder.
    programFolder_ =
        options_.programFolder.empty() ? platform::ProgramFolder() : options_.programFolder;
    programPath_ = options_.programPath.empty() ? platform::ProgramPath() : options_.programPath;
    ini_.SetFileName(programFolder_ + "Setup.ini");
    // 5: TX LED.
    ShowPicture(kTxLed, "LedOff.gif");
    // 6: RX LED off, which starts timer 10100.
    SetRxLed(0);
    // 7: the gateway IDs of the connection table.
    CGatewayServer::EmptyGatewayIds();
    // 8-9: the settings.
    StartupSettings s = ReadStartupSettings(ini_, programFolder_);
    backupFolder_ = s.backupFolder;
    regStartup_ = s.regStartup;
    portText_ = s.portText;
    tab_->Page0().unixTime = s.saveAsUnixFormat;
    tab_->Page0().perSensor = s.saveBySensors;
    // 10: the tab control and its pages.
    tab_->InsertItem(0, QStringLiteral("SaveOption"));
    tab_->InsertItem(1, QStringLiteral("Debug"));
    tab_->currentPage = 0;
    tab_->CreatePages();
    server_->SetFrameProcessor(&tab_->Page1().Dlg());
    tab_->Page0().show();
    tab_->Page1().hide();
    tab_->PlacePages();
    tab_->SetOwnerDraw(true);
    tab_->update();
    update();
    // 11: the logo.
    ShowPicture(kLogoPicture, "TeskLog.jpg");
    // 12: the listening socket object, counts reset.
    server_->ResetConnectionState();
    // 13: the port text into the Port box, which counts as a change of the box
    // (and so writes "Port" back) even when the text is the same.
    {
        auto* port = tpl_.Get<QLineEdit>(kPortBox);
        QSignalBlocker block(port);
        port->setText(QString::fromStdString(portText_));
    }
    OnPortChanged();
    // 14: listen.
    server_->StartListening();
    // 15: the host address.
    tpl_.Get<QLabel>(kHostAddress)->setText(QString::fromStdString(platform::HostAddress()));
    // 16: the bound members into their controls.
    DoDataExchange(false);
    return true;
}

void CTabDialog::EnableTiming(UiTiming* timing) {
    tab_->Page1().SetTiming(timing);
    timedProcessor_.inner = &tab_->Page1().Dlg();
    timedProcessor_.timing = timing;
    server_->SetFrameProcessor(timing != nullptr ? &timedProcessor_ : timedProcessor_.inner);
}

void CTabDialog::DoDataExchange(bool saveAndValidate) {
    auto* reg = tpl_.Get<QCheckBox>(kRegStartupCheck);
    if (saveAndValidate) {
        regStartup_ = reg->isChecked() ? 1 : 0;
    } else {
        reg->setChecked(regStartup_ != 0);
    }
}

long CTabDialog::SendMessage(unsigned message, std::uintptr_t wParam, void* lParam) {
    if (message == kWmUser + 7) {
        OnOK();
        return 1;
    }
    if (message >= kWmUser + 1 && message <= kWmUser + 5) {
        return server_->SendMessage(message, wParam, lParam);
    }
    return 0;
}

void CTabDialog::OnOK() {
    DoDataExchange(true);
    accept();
}

void CTabDialog::OnSysCommand(int command) {
    if ((command & 0xFFF0) == kAboutCommand) {
        ShowAbout();
    }
}

void CTabDialog::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CTabDialog::keyPressEvent(QKeyEvent* e) {
    // Enter ends the dialog like its OK command, with or without a default button.
    if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier) {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            OnOK();
            return;
        }
    }
    QDialog::keyPressEvent(e);
}

void CTabDialog::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction(aboutAction_);
    menu.exec(e->globalPos());
}

bool CTabDialog::ShowPicture(int id, const char* fileName) {
    CPictureEx& p = Picture(id);
    if (!p.Load(QString::fromStdString(programFolder_) + QLatin1String(fileName))) {
        return false;
    }
    p.Draw();
    return true;
}

void CTabDialog::SetNetworkPicture(std::uint8_t value) {
    if (ShowPicture(kNetworkPicture, value == 1 ? "ON.gif" : "OFF.gif")) {
        return;
    }
    if (!networkBoxOpen_) {
        // The box runs a nested loop in which the link keeps changing; one box
        // at a time, or they pile up while nobody is there to close them.
        networkBoxOpen_ = true;
        boxes_->ShowMessage("Fail to find OFF.gif");
        networkBoxOpen_ = false;
    }
}

void CTabDialog::SetRxLed(std::uint8_t value) {
    ShowPicture(kRxLed, value == 1 ? "LedOn.gif" : "LedOff.gif");
    SetTimer(kRxLedTimer, 300);
}

std::string CTabDialog::GatewayLabel(int index) {
    auto* label = tpl_.Get<QLabel>(kGatewayLabel0 + index);
    if (index < 0 || index >= CGatewayServer::kLabelCount || label == nullptr) {
        return {};
    }
    return label->text().toLatin1().toStdString();
}

void CTabDialog::SetGatewayLabel(int index, const std::string& text) {
    if (index < 0 || index >= CGatewayServer::kLabelCount) {
        return;
    }
    if (auto* label = tpl_.Get<QLabel>(kGatewayLabel0 + index)) {
        label->setText(Latin1(text));
    }
}

std::string CTabDialog::PortBoxText() {
    return tpl_.Get<QLineEdit>(kPortBox)->text().toStdString();
}

void CTabDialog::ShowMessage(const std::string& text) {
    boxes_->ShowMessage(text);
}

void CTabDialog::ReportFileError(const std::string& path, const std::string& reason) {
    // Also on stderr: the box folds repeated failures, and a program running
    // without a display has no one to read it.
    platform::ReportOnStderr("file error: " + path + ": " + reason);
    boxes_->ShowFileError(path, reason);
}

void CTabDialog::OnPageTimer(int timerId) {
    if (timerId == CStwSetupDlg::kLinkTimer) {
        server_->OnTimer10000();
    } else if (timerId == CStwSetupDlg::kListenTimer) {
        server_->OnTimer10001();
    }
}

void CTabDialog::OnRegStartupClicked() {
    const std::string path = programPath_;
    regStartup_ = regStartup_ == 0 ? 1 : 0;
    const std::string text = std::to_string(regStartup_);
    ini_.SetValue("setup", "RegStartup", text, true);
    ini_.WriteValue("setup", "RegStartup", text);
    if (regStartup_ == 1) {
        if (!platform::OpenAutostartFolder() || !platform::WriteAutostartEntry(path)) {
            boxes_->ShowMessage(" Fail to register!");
        }
    } else {
        if (!platform::OpenAutostartFolder()) {
            boxes_->ShowMessage(" Fail to delete!");
            return;
        }
        platform::RemoveAutostartEntry();  // a failure here is not reported
    }
}

void CTabDialog::OnPortChanged() {
    portText_ = PortBoxText();
    ini_.SetValue("setup", "Port", portText_, true);
    ini_.WriteValue("setup", "Port", portText_);
}

void CTabDialog::SetTimer(int id, int ms) {
    timers_.Set(id, ms);
}

void CTabDialog::KillTimer(int id) {
    timers_.Kill(id);
}

bool CTabDialog::TimerActive(int id) const {
    return timers_.Active(id);
}

void CTabDialog::OnTimer(int id) {
    KillTimer(id);
    if (id == kRxLedTimer) {
        SetRxLed(0);
    }
}

}  // namespace stowline
