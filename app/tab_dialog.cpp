#include "app/tab_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>

#include "app/about_dlg.h"
#include "platform/clock.h"
#include "platform/host_address.h"
#include "platform/port_claim.h"
#include "platform/program_folder.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/stderr_line.h"
#include "platform/user_folders.h"
#include "ui/events_page.h"
#include "ui/latin1_text.h"
#include "ui/picture_ctrl.h"
#include "ui/tab_ctrl.h"
#include "window_rules/close_question.h"
#include "window_rules/gateways_table.h"
#include "window_rules/port_box.h"
#include "window_rules/setup_actions.h"

namespace stowline {

const char* const CTabDialog::kAboutItemText = "Korvane Information(&A)...";

namespace {

class PortValidator : public QValidator {
  public:
    using QValidator::QValidator;
    // Digits as typed (any number of them up to a bound, the empty box too):
    // the box keeps what was typed, and whether it is a port is told when it
    // is offered (Enter, or focus-out). Other characters are refused.
    State validate(QString& input, int&) const override {
        return ClassifyPortEdit(input.toStdString()) == PortEdit::kRefused ? Invalid : Acceptable;
    }
};

}  // namespace

CTabDialog::CTabDialog(TabDialogOptions options)
    : options_(std::move(options)),
      qtBoxes_(this),
      boxes_(options_.boxes != nullptr ? options_.boxes : &qtBoxes_),
      scroll_(new QScrollArea(this)),
      canvas_(new QWidget),
      attentionTimer_(new QTimer(this)),
      tpl_(canvas_, TemplateFont(QStringLiteral("Microsoft Sans Serif"))),
      loop_(std::make_unique<platform::QtEventLoop>()) {
    setFont(TemplateFont(QStringLiteral("Microsoft Sans Serif")));
    setWindowTitle(QStringLiteral("Stowline"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The template gives the controls; the design size holds the tab control
    // with the same margin on the right and below as on its left.
    canvas_->setFont(font());
    canvas_->setMinimumSize(DesignSize());
    canvas_->installEventFilter(this);
    scroll_->setWidget(canvas_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);  // a Tab stop that showed nothing
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    resize(DesignSize());

    core_ =
        std::make_unique<CCollector>(*loop_, static_cast<IServerWindow&>(*this),
                                     static_cast<ICollectorHost&>(*this), options_.programFolder);
    core_->KeepReadings(&readings_);

    // Template 132.
    tab_ = new CMyTabCtrl(*this, core_->Protocol(), *boxes_);
    tab_->setParent(canvas_);
    tab_->setFont(font());
    tpl_.Place(kTabControl, tab_, kTabX, kTabY, kTabWidth, kTabHeight);
    auto picture = [this](int id, int x, int y, int w, int h) {
        auto* p = new CPictureEx(canvas_);
        tpl_.Place(id, p, x, y, w, h);
        pictures_[id] = p;
    };
    picture(kNetworkPicture, 7, 7, 44, 35);
    picture(kLogoPicture, 48, 6, 91, 36);
    pictures_[kNetworkPicture]->SetTurnedOnDarkPage(true);
    pictures_[kLogoPicture]->SetTurnedOnDarkPage(true);
    tpl_.Label(0, QStringLiteral("TX :"), 150, 7, 13, 11);
    tpl_.Label(0, QStringLiteral("RX :"), 150, 25, 13, 11);
    picture(kTxLed, 165, 7, 11, 10);
    picture(kRxLed, 165, 25, 11, 10);
    ipLabel_ = tpl_.Label(0, QStringLiteral("IP :"), 12, 46, 11, 11);
    // The address gets its room in ShowHostAddress.
    tpl_.Label(kHostAddress, QString(), 23, 46, 49, 11);
    portLabel_ = tpl_.Label(0, QStringLiteral("Port :"), 72, 46, 17, 10);
    auto* port = tpl_.LineEdit(kPortBox, 92, 45, 33, 12);
    port->setValidator(new PortValidator(port));
    auto* reg = tpl_.CheckBox(kRegStartupCheck, QStringLiteral(" Register Startup program"), 10, 58,
                              92, 10);
    gatewayGroup_ = tpl_.GroupBox(QStringLiteral("Connected Gateway"), 151, 43, 92, 46);
    for (int row = 0; row < 3; ++row) {
        tpl_.Label(kGatewayLabel0 + 2 * row, QString(), 155, 54 + 11 * row, 39, 10);
        tpl_.Label(kGatewayLabel0 + 2 * row + 1, QString(), 202, 54 + 11 * row, 39, 10);
    }
    tpl_.FinishGroupBoxes();
    // "Connected Gateway" reaches 5 units into the tab control's rectangle,
    // beside the tabs: the tab control goes under it so the frame is whole.
    tab_->lower();

    connect(reg, &QCheckBox::clicked, this, [this] { OnRegStartupClicked(); });
    connect(port, &QLineEdit::textChanged, this, [this] { OnPortChanged(); });
    // Enter, or the box loses the focus: the text is offered as the port.
    connect(port, &QLineEdit::editingFinished, this, [this] { OnPortApplied(); });
    // Beyond the template, in the free room under the check box.
    // Two lines where the note needs them.
    tpl_.Label(kPortNote, QString(), 10, 69, 138, 15)->setWordWrap(true);

    // Windows puts the about item into the system menu; here it is the
    // window's context menu, and Alt+A.
    aboutAction_ = new QAction(QString::fromLatin1(kAboutItemText), this);
    aboutAction_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    aboutAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(aboutAction_);
    connect(aboutAction_, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });

    attentionTimer_->setInterval(kAttentionMs);
    connect(attentionTimer_, &QTimer::timeout, this, [this] { UpdateAttention(); });

    // The page keys of tabbed windows, from any control, the trace boxes too.
    auto pageKeys = [this](const QList<QKeySequence>& keys, int step) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, step] { tab_->SelectNextPage(step); });
    };
    pageKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
    pageKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
              QKeySequence(Qt::CTRL | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
             -1);

    setWindowIcon(QIcon(QString::fromStdString(core_->ProgramFolder() + "stowline.png")));
}

CTabDialog::~CTabDialog() {
    // Its focus-out, as the controls go, is no offer of a port.
    tpl_.Get<QLineEdit>(kPortBox)->disconnect(this);
    // No more frames for the pages, then the pages (they reach the server and
    // the recorder), then the pictures, then the collector.
    timers_.KillAll();
    core_->Stop();
    delete tab_;
    tab_ = nullptr;
    for (auto& [id, p] : pictures_) {
        p->UnLoad();
    }
    core_.reset();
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
    programFolder_ = core_->ProgramFolder();
    programPath_ = options_.programPath.empty() ? platform::LaunchCommand(platform::ProgramPath())
                                                : options_.programPath;
    // 5: TX LED.
    indicators_.ShowTxLed();
    // 6: RX LED off, which starts timer 10100.
    SetRxLed(0);
    // 7-9: the gateway IDs of the connection table, the settings.
    const StartupSettings& s = core_->LoadSettings();
    regStartup_ = s.regStartup;
    names_ = CGatewayNames::FromSettings(core_->Settings());
    portText_ = s.portText;
    portBox_ = CPortBox(portText_);
    portClaim_ = std::make_unique<platform::CPortClaim>(core_->Settings().FileName());
    // 10: the tab control and its pages.
    tab_->InsertItem(0, QStringLiteral("SaveOption"));
    tab_->InsertItem(1, QStringLiteral("Debug"));
    tab_->InsertItem(kGatewaysPage, QStringLiteral("Gateways"));
    tab_->InsertItem(kEventsPage, QStringLiteral("Events"));
    tab_->currentPage = 0;
    tab_->CreatePages();
    {
        auto gateways =
            std::make_unique<CGatewaysPage>(core_->Server(), s.staleMinutes, &readings_);
        gateways->SetOutputStatus([this] { return core_->StatusLines(); });
        gateways->SetFileErrorCount(&fileErrorCount_, [this] { AcknowledgeFileErrors(); });
        gateways->SetNames(&names_);
        tab_->SetPage2(std::move(gateways));
    }
    tab_->SetPage3(std::make_unique<CEventsPage>(eventLog_, &names_));
    core_->ListenToEvents([this](const platform::ReportedEvent& e) {
        eventLog_.Add(platform::NowMillis(), std::string(e.kind), std::string(e.gateway),
                      std::string(e.message));
    });
    // Tab: the top row, then the tabs, then the page shown.
    setTabOrder(tpl_.Item(kPortBox), tpl_.Item(kRegStartupCheck));
    setTabOrder(tpl_.Item(kRegStartupCheck), tab_);
    for (int page = 0; page <= kEventsPage; ++page) {
        setTabOrder(page == 0 ? static_cast<QWidget*>(tab_) : tab_->PageAt(page - 1),
                    tab_->PageAt(page));
    }
    tab_->Page0().show();
    tab_->Page1().hide();
    tab_->PlacePages();
    tab_->SetOwnerDraw(true);
    tab_->update();
    update();
    // 11: the logo.
    ShowPicture(kLogoPicture, "TeskLog.jpg");
    // 13: the port text into the Port box.
    {
        auto* port = tpl_.Get<QLineEdit>(kPortBox);
        QSignalBlocker block(port);
        port->setText(QString::fromStdString(portText_));
    }
    portText_ = tpl_.Get<QLineEdit>(kPortBox)->text().toStdString();
    // 12-14: counts reset, the box's text written back as "Port", listening,
    // the server's timers.
    core_->Serve();
    attentionTimer_->start();
    FitIndicatorContrast(this);
    // 15: the host address.
    ShowHostAddress(QString::fromStdString(platform::HostAddress()));
    // 16: the bound members into their controls.
    DoDataExchange(false);
    return true;
}

void CTabDialog::UpdateAttention() {
    UpdatePortNote();
    CGatewayServer& server = core_->Server();
    fullTable_.Look(server.ActiveCount(), server.SlotCount());
    const CGatewaysTable::Titles titles = CGatewaysTable::TitlesWithAttention(
        server, platform::NowSeconds(), core_->Startup().staleMinutes,
        CPortBox::TitleNote(Listener()), &fileErrorCount_);
    const QString title = Latin1Text(titles.window);
    if (windowTitle() != title) {
        setWindowTitle(title);
    }
    tab_->SetItemText(kGatewaysPage, Latin1Text(titles.gatewaysTab));
}

void CTabDialog::EnableTiming(UiTiming* timing) {
    tab_->Page1().SetTiming(timing);
    timedProcessor_.inner = &core_->Protocol();
    timedProcessor_.timing = timing;
    core_->Server().SetFrameProcessor(timing != nullptr ? &timedProcessor_ : timedProcessor_.inner);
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
        return core_->Server().SendMessage(message, wParam, lParam);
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

QSize CTabDialog::DesignSize() const {
    return tpl_.Units().Map(0, 0, kDesignWidth, kDesignHeight).size();
}

bool CTabDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_ && event->type() == QEvent::Resize) {
        // The tab control keeps its place and its margins to the right and
        // below, and takes whatever the canvas has beyond the design size.
        const QRect design = tpl_.Units().Map(kTabX, kTabY, kTabWidth, kTabHeight);
        const QSize extra = canvas_->size() - DesignSize();
        tab_->setGeometry(
            design.adjusted(0, 0, std::max(0, extra.width()), std::max(0, extra.height())));
    }
    return QDialog::eventFilter(watched, event);
}

void CTabDialog::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::PaletteChange && initialised_) {
        // The window hears of the change before its controls take the new
        // palette: fitted once they have.
        QTimer::singleShot(0, this, [this] { FitIndicatorContrast(this); });
    }
}

void CTabDialog::CentreOnScreen() {
    // Qt's own placement of a window without parent subtracts a 40-pixel frame
    // guess from the centred client position, which on a 768-pixel-high screen
    // puts the title bar above the screen's top. Before the window is shown the
    // position given is the client's.
    constexpr int kTitleBar = 30, kBorder = 4;
    const QRect avail = screen()->availableGeometry();
    resize(std::min(DesignSize().width(), avail.width() - 2 * kBorder),
           std::min(DesignSize().height(), avail.height() - kTitleBar - kBorder));
    const int x = avail.left() + std::max(kBorder, (avail.width() - width()) / 2);
    const int y = avail.top() + kTitleBar +
                  std::max(0, (avail.height() - height() - kTitleBar - kBorder) / 2);
    move(x, y);
}

void CTabDialog::ShowHostAddress(const QString& address) {
    auto* label = tpl_.Get<QLabel>(kHostAddress);
    auto* port = tpl_.Get<QLineEdit>(kPortBox);
    const DialogUnits& du = tpl_.Units();
    const int gap = du.X(2);      // after "IP :", and before "Connected Gateway"
    const int portGap = du.X(5);  // before "Port :", so the two do not read as one
    const int templateY = du.Y(46);
    // Right of "IP :" with a gap, and never cut: "Port :" and the Port box
    // move right into the free room before "Connected Gateway" as far as the
    // address needs; only past that does the address take a smaller font.
    const int left =
        std::max(du.X(23),
                 ipLabel_->x() + ipLabel_->fontMetrics().horizontalAdvance(ipLabel_->text()) + gap);
    const int portLabelX = du.X(72);
    const int portBoxX = du.X(92);
    const int maxShift = gatewayGroup_->x() - gap - (portBoxX + port->width());
    QFont f = font();
    const int need = QFontMetrics(f).horizontalAdvance(address);
    const int shift = std::clamp(left + need + portGap - portLabelX, 0, std::max(0, maxShift));
    portLabel_->move(portLabelX + shift, portLabel_->y());
    port->move(portBoxX + shift, port->y());
    const int room = portLabel_->x() - portGap - left;
    f = FontToFit(f, address, room);
    label->setFont(f);
    // A smaller font keeps the line's baseline.
    const int lower = QFontMetrics(font()).ascent() - QFontMetrics(f).ascent();
    label->setGeometry(left, templateY + lower, room, label->height());
    label->setText(address);
    label->setToolTip(address);
}

void CTabDialog::keyPressEvent(QKeyEvent* e) {
    // A collector meant to run for months: no stray key ends it. Enter presses
    // the focused push button (as in a Windows dialog), applies the port in
    // the Port box and does nothing elsewhere; Escape does nothing.
    const bool plain = e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier;
    if (plain && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        QWidget* focus = focusWidget();
        if (auto* button = qobject_cast<QPushButton*>(focus)) {
            button->click();
        }
        return;  // the Port box takes its Enter as its own editingFinished
    }
    if (plain && e->key() == Qt::Key_Escape) {
        return;
    }
    QDialog::keyPressEvent(e);
}

void CTabDialog::closeEvent(QCloseEvent* e) {
    // The close button, Alt+F4 and the window menu: while gateways are
    // connected, stopping loses their readings, so ask first (No by default).
    if (!closeRequest_.MayClose(core_->Server().ActiveCount(), *boxes_)) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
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
    indicators_.SetNetworkPicture(value);
}

void CTabDialog::SetRxLed(std::uint8_t value) {
    indicators_.SetRxLed(value);
}

void CTabDialog::ShowIndicatorBox(const char* text) {
    boxes_->ShowMessage(text);
}

std::int64_t CTabDialog::NowMs() const {
    return platform::SteadyMillis();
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
        // IDs of wide letters ("MWMWMWM1") were cut: a smaller font where that
        // fits them, and the whole ID as a tooltip in any case.
        const QString id = Latin1Text(text);
        label->setFont(FontToFit(font(), id, label->width()));
        label->setText(id);
        label->setToolTip(id);
    }
}

std::string CTabDialog::PortBoxText() {
    // The port text taken: a number past 65535 on show is not one.
    return portText_;
}

void CTabDialog::ShowMessage(const std::string& text) {
    // The server's one box, "Overflow ListenSocket ": a state at full load,
    // told once each time the table becomes full, in a box that stops nothing.
    if (fullTable_.TableFull()) {
        boxes_->ShowNotice(text);
    }
}

void CTabDialog::AcknowledgeFileErrors() {
    fileErrorCount_.Acknowledge(core_->Server().Totals().fileErrors);
    boxes_->FileErrorsAcknowledged();
    UpdateAttention();
}

void CTabDialog::ReportFileError(const std::string& path, const std::string& reason) {
    // The collector has said it on stderr.
    boxes_->ShowFileError(path, reason);
}

void CTabDialog::OnRegStartupClicked() {
    ToggleRegStartup(core_->Settings(), regStartup_, programPath_, *boxes_);
}

void CTabDialog::OnPortApplied() {
    // Only a whole port number is taken: saved, and listened on now when no
    // gateway is connected (else once the last one has gone).
    const std::string text = tpl_.Get<QLineEdit>(kPortBox)->text().toStdString();
    if (portBox_.Offer(text)) {
        portText_ = portBox_.TakenText();
        StorePortText(core_->Settings(), portText_);
        core_->Server().StartListening();
    }
    UpdatePortNote();
    UpdateAttention();
}

void CTabDialog::OnPortChanged() {
    portBox_.Edited(tpl_.Get<QLineEdit>(kPortBox)->text().toStdString());
    UpdatePortNote();
}

ListenerState CTabDialog::Listener() const {
    return ListenerOf(core_->Server(), portClaim_.get());
}

void CTabDialog::UpdatePortNote() {
    const ListenerState l = Listener();
    if (portClaim_) {
        portClaim_->Listening(l.listeningPort);
    }
    auto* label = tpl_.Get<QLabel>(kPortNote);
    const QString text = QString::fromStdString(portBox_.Note(l));
    if (label->text() != text) {
        label->setText(text);
        label->setToolTip(text);
        label->setFont(FontToFit(font(), text, 2 * label->width()));
    }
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
        indicators_.OnRxLedTimer();
    }
}

}  // namespace stowline
