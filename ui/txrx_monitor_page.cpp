#include "ui/txrx_monitor_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

#include "ui/latin1_text.h"

namespace stowline {

namespace {

// The selected index of an editable drop-down, -1 when its field holds typed
// text instead of a list choice.
int SelectedIndex(QComboBox* combo) {
    int i = combo->currentIndex();
    if (i < 0 || combo->currentText() != combo->itemText(i)) {
        return -1;
    }
    return i;
}

}  // namespace

CTxRxMonitorPage::CTxRxMonitorPage(CTxRxMonitorDlg& dlg, platform::IMessageBoxes& boxes)
    : boxes_(boxes), tpl_(this, TemplateFont(QStringLiteral("Microsoft Sans Serif"))), dlg_(dlg) {
    dlg_.SetView(*this);
    setFont(TemplateFont(QStringLiteral("Microsoft Sans Serif")));
    resize(tpl_.Units().Map(0, 0, 435, 282).size());
    const QString arrowRight = QStringLiteral("Server \u2192 RTU");
    const QString arrowLeft = QStringLiteral("RTU \u2192 Server");
    const QString hex = QStringLiteral(" H\n E\n X");
    const QString ascii = QStringLiteral(" A\n S\n C\n  I\n  I");
    using T = DialogTemplate;

    // Template (tab) order.
    tpl_.Label(kSelectCommandLabel, QStringLiteral("Select Command :"), 355, 46, 71, 12);
    auto* commands = tpl_.DropDown(kCommandSelector, 355, 58, 72, 12);
    commands->addItems({"RRtuInfo", "RSnsrInfo", "RSnsrInfo2", "RSnsrUsedTime", "RDataAuto",
                        "RDataEvn", "RDataReq", "RNoData"});
    tpl_.TraceEdit(kSentHexEdit, 20, 22, 330, 57);
    tpl_.Label(kSentHexLabel, hex, 9, 22, 10, 57, T::kSunken);
    tpl_.Label(kSentAsciiLabel, ascii, 9, 84, 10, 59, T::kSunken);
    tpl_.TraceEdit(kSentAsciiEdit, 20, 84, 330, 59);
    auto* send = tpl_.Button(kSendButton, QStringLiteral("SEND"), 355, 74, 70, 16);
    groups_.push_back(tpl_.GroupBox(arrowRight, 7, 7, 421, 140));
    auto* displayTime =
        tpl_.CheckBox(kDisplayTimeBox, QStringLiteral("Display Time"), 357, 92, 71, 10);
    tpl_.TraceEdit(kRecvHexEdit, 20, 158, 330, 57);
    tpl_.TraceEdit(kRecvAsciiEdit, 20, 218, 330, 57);
    groups_.push_back(tpl_.GroupBox(arrowLeft, 7, 146, 421, 129));
    tpl_.Label(kRecvHexLabel, hex, 9, 158, 10, 57, T::kSunken);
    tpl_.Label(kRecvAsciiLabel, ascii, 9, 218, 10, 56, T::kSunken);
    tpl_.Label(kReceivedCommandTitle, QStringLiteral("Received Command :"), 354, 161, 71, 12);
    tpl_.Label(kReceivedCommandText, QString(), 353, 174, 71, 12, T::kSunken);
    tpl_.Label(kStatusTitle, QStringLiteral("Status :"), 355, 198, 71, 12);
    tpl_.Label(kStatusLabel, QString(), 353, 207, 71, 61, T::kSunken);
    tpl_.Label(kSelectRtuLabel, QStringLiteral("Select RTU :"), 355, 19, 71, 12);
    auto* rtus = tpl_.DropDown(kRtuChoice, 354, 29, 72, 12);
    rtus->addItem(QStringLiteral("0"));
    // Beyond the template, in the free room under "Display Time".
    tpl_.Label(kFollowLabel, QStringLiteral("Follow :"), 355, 108, 71, 10);
    auto* follow = tpl_.DropDown(kFollowChoice, 354, 119, 72, 12);
    follow->setEditable(false);
    follow->addItem(QString::fromLatin1(kFollowAll));
    follow->setToolTip(QStringLiteral("The trace boxes show this gateway's traffic only"));
    // Beyond the template: the trace tools, in the room under Follow.
    auto* pause = tpl_.Button(kPauseButton, QStringLiteral("Pause"), 354, 133, 24, 12);
    pause->setCheckable(true);
    pause->setToolTip(QStringLiteral("The boxes stand still; the trace goes on collecting"));
    auto* clear = tpl_.Button(kClearButton, QStringLiteral("Clear"), 380, 133, 22, 12);
    clear->setToolTip(QStringLiteral("Empties the four boxes"));
    auto* save = tpl_.Button(kSaveButton, QStringLiteral("Save..."), 404, 133, 24, 12);
    save->setToolTip(QStringLiteral("Writes the four boxes to a text file"));
    tpl_.FinishGroupBoxes();
    // Tab goes down the traces, then down the column of choices beside them
    // (the template's order put the RTU list, at the top, last).
    const int tabOrder[] = {kSentHexEdit,   kSentAsciiEdit,  kRecvHexEdit,
                            kRecvAsciiEdit, kRtuChoice,      kCommandSelector,
                            kSendButton,    kDisplayTimeBox, kFollowChoice};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        QWidget::setTabOrder(tpl_.Item(tabOrder[i - 1]), tpl_.Item(tabOrder[i]));
    }
    designSize_ = size();
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        designRects_.emplace_back(w, w->geometry());
    }

    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    QObject::connect(flushTimer_, &QTimer::timeout, this, [this] { FlushBoxes(); });
    for (int id : CTraceBoxes::kBoxIds) {
        traceBoxes_[CTraceBoxes::BoxIndex(id)] = tpl_.Get<QPlainTextEdit>(ControlOf(id));
        Box(id)->installEventFilter(this);
        Box(id)->viewport()->installEventFilter(this);
    }

    QObject::connect(commands, &QComboBox::activated, this,
                     [this](int index) { OnCommandSelected(index); });
    QObject::connect(rtus, &QComboBox::activated, this,
                     [this](int index) { OnRtuSelected(index); });
    QObject::connect(displayTime, &QCheckBox::clicked, this, [this] { OnDisplayTimeClicked(); });
    QObject::connect(pause, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
    QObject::connect(clear, &QPushButton::clicked, this, [this] { ClearTraces(); });
    QObject::connect(save, &QPushButton::clicked, this, [this] { OnSaveClicked(); });
    QObject::connect(follow, &QComboBox::activated, this, [this, follow](int index) {
        Follow(index <= 0 ? std::string() : follow->itemText(index).toLatin1().toStdString());
    });
    // "SEND" sends nothing.
    (void)send;
}

void CTxRxMonitorPage::Create(QWidget* parent) {
    setParent(parent);
    hide();
    OnInitDialog();
}

bool CTxRxMonitorPage::OnInitDialog() {
    tpl_.Get<QComboBox>(kCommandSelector)->setCurrentIndex(4);
    // The page object itself is initialised by the collector's start.
    DoDataExchange(false);
    return true;
}

void CTxRxMonitorPage::DoDataExchange(bool saveAndValidate) {
    if (saveAndValidate) {
        dlg_.commandIndex = SelectedIndex(tpl_.Get<QComboBox>(kCommandSelector));
        dlg_.rtuIndex = SelectedIndex(tpl_.Get<QComboBox>(kRtuChoice));
        dlg_.displayTime = tpl_.Get<QCheckBox>(kDisplayTimeBox)->isChecked() ? 1 : 0;
    } else {
        RefreshControls(dlg_.commandIndex, dlg_.rtuIndex, dlg_.displayTime);
    }
}

int CTxRxMonitorPage::ControlOf(int control) {
    switch (control) {
        case kSentHexBox:
            return kSentHexEdit;
        case kSentAsciiBox:
            return kSentAsciiEdit;
        case kDisplayTimeCheck:
            return kDisplayTimeBox;
        case kRecvHexBox:
            return kRecvHexEdit;
        case kRecvAsciiBox:
            return kRecvAsciiEdit;
        case kReceivedCommandLabel:
            return kReceivedCommandText;
        case kRtuList:
            return kRtuChoice;
        default:
            return -1;  // none of this page's controls
    }
}

QPlainTextEdit* CTxRxMonitorPage::Box(int boxId) const {
    const int i = CTraceBoxes::BoxIndex(boxId);
    return i < 0 ? nullptr : traceBoxes_[i];
}

// What the trace writes waits in the window rules (CTraceBoxes) and comes
// here together.
void CTxRxMonitorPage::PutAtEnd(int boxId, const std::string& trace, bool caretToEnd) {
    QPlainTextEdit* box = Box(boxId);
    if (box == nullptr) {
        return;
    }
    if (!trace.empty()) {
        QTextCursor c(box->document());
        c.movePosition(QTextCursor::End);
        c.insertText(QString::fromStdU16String(TraceTextToBox(trace, u"\n")));
        box->setTextCursor(c);  // where the trace's own appends leave the caret
    } else {
        QTextCursor c = box->textCursor();
        if (!c.atEnd() || c.hasSelection()) {
            c.movePosition(QTextCursor::End);
            box->setTextCursor(c);
        }
    }
    if (caretToEnd) {
        box->ensureCursorVisible();  // as EM_SCROLLCARET
    }
}

void CTxRxMonitorPage::FlushBoxes() {
    ScopedNs t(timing_ ? &timing_->flushNs : nullptr, timing_ ? &timing_->flushes : nullptr);
    traces_.Flush();
}

void CTxRxMonitorPage::StartFlushTimer(int ms) {
    flushTimer_->start(ms);
}

void CTxRxMonitorPage::StopFlushTimer() {
    flushTimer_->stop();
}

void CTxRxMonitorPage::showEvent(QShowEvent* event) {
    FlushBoxes();
    QWidget::showEvent(event);
}

void CTxRxMonitorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const DialogUnits& du = tpl_.Units();
    const int dw = std::max(0, width() - designSize_.width());
    const int dh = std::max(0, height() - designSize_.height());
    const int topGrow = dh / 2, bottomGrow = dh - topGrow;
    const int rightColumn = du.X(352), bottomGroup = du.Y(146);
    // The two rows of boxes (and their HEX / ASCII labels) in each group.
    const int firstRows[] = {du.Y(22), du.Y(158)}, secondRows[] = {du.Y(84), du.Y(218)};
    for (const auto& [w, r] : designRects_) {
        const bool bottom = r.top() >= bottomGroup;
        const int shift = bottom ? topGrow : 0, grow = bottom ? bottomGrow : topGrow;
        const bool isGroup = std::find(groups_.begin(), groups_.end(), w) != groups_.end();
        const bool left = r.left() < rightColumn;
        QRect n = r;
        if (!left) {
            n.translate(dw, 0);
        } else if (isGroup || qobject_cast<QPlainTextEdit*>(w) != nullptr) {
            n.setWidth(r.width() + dw);
        }
        if (isGroup) {
            n.translate(0, shift);
            n.setHeight(r.height() + grow);
        } else if (left && (r.top() == firstRows[0] || r.top() == firstRows[1])) {
            n.translate(0, shift);
            n.setHeight(r.height() + grow / 2);
        } else if (left && (r.top() == secondRows[0] || r.top() == secondRows[1])) {
            n.translate(0, shift + grow / 2);
            n.setHeight(r.height() + grow - grow / 2);
        } else {
            n.translate(0, shift);
        }
        if (w->geometry() != n) {
            w->setGeometry(n);
        }
    }
}

bool CTxRxMonitorPage::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::FocusIn:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::Shortcut:
            FlushBoxes();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

std::size_t CTxRxMonitorPage::BoxLength(int boxId) {
    auto measured = Measure();
    return traces_.BoxLength(boxId);
}

std::size_t CTxRxMonitorPage::ShownLength(int boxId) {
    QPlainTextEdit* box = Box(boxId);
    if (box == nullptr) {
        return 0;
    }
    // Both counts are kept by the document; nothing is recounted. The document
    // counts a line break as one character plus its closing separator; the
    // Windows box counts "\r\n" as two characters.
    const QTextDocument* doc = box->document();
    return static_cast<std::size_t>(doc->characterCount() - 1) +
           static_cast<std::size_t>(doc->blockCount() - 1);
}

void CTxRxMonitorPage::Follow(const std::string& gatewayId) {
    if (!traces_.Follow(gatewayId)) {
        return;
    }
    const int shown = followChoices_.IndexOf(gatewayId);
    if (shown >= 0) {
        tpl_.Get<QComboBox>(kFollowChoice)->setCurrentIndex(shown);
    }
}

void CTxRxMonitorPage::BoxClear(int boxId) {
    auto measured = Measure();
    traces_.BoxClear(boxId);
}

void CTxRxMonitorPage::EmptyBox(int boxId) {
    // A hidden page's box holds nothing yet (its bytes wait), and clearing an
    // empty document still rebuilds it (a twentieth of the time per 256-byte
    // frame went there).
    if (QPlainTextEdit* box = Box(boxId); box != nullptr && !box->document()->isEmpty()) {
        box->clear();
    }
}

void CTxRxMonitorPage::BoxCaretToEnd(int boxId) {
    auto measured = Measure();
    traces_.BoxCaretToEnd(boxId);
}

void CTxRxMonitorPage::BoxAppend(int boxId, const std::string& text) {
    auto measured = Measure();
    traces_.BoxAppend(boxId, text);
}

void CTxRxMonitorPage::SetPaused(bool paused) {
    traces_.SetPaused(paused);
    if (auto* pause = tpl_.Get<QPushButton>(kPauseButton); pause->isChecked() != paused) {
        pause->setChecked(paused);
    }
}

bool CTxRxMonitorPage::SaveTraces(const QString& path, QString* error) {
    std::array<std::string, CTraceBoxes::kBoxIds.size()> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = BoxText(CTraceBoxes::kBoxIds[i]);
    }
    // Frame bytes are Latin-1 characters in the boxes: the file is UTF-8.
    const QByteArray bytes = QString::fromLatin1(TraceFileText(texts)).toUtf8();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() ||
        !f.flush()) {
        if (error != nullptr) {
            *error = f.errorString();
        }
        return false;
    }
    return true;
}

void CTxRxMonitorPage::OnSaveClicked() {
    const QString path = chooseTraceFile
                             ? chooseTraceFile(this)
                             : QFileDialog::getSaveFileName(this, QStringLiteral("Save the traces"),
                                                            QStringLiteral("stowline-trace.txt"),
                                                            QStringLiteral("Text files (*.txt)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!SaveTraces(path, &error)) {
        boxes_.ShowMessage("Could not write " + path.toStdString() + ": " + error.toStdString(),
                           platform::MessageIcon::Warning);
    }
}

std::string CTxRxMonitorPage::BoxText(int boxId) {
    FlushBoxes();  // nothing while paused: the text on screen
    QPlainTextEdit* box = Box(boxId);
    if (box == nullptr) {
        return {};
    }
    return BoxTextToTrace(box->toPlainText().toStdU16String(), u"\n");
}

void CTxRxMonitorPage::SetLabelText(int labelId, const std::string& text) {
    auto measured = Measure();
    if (auto* label = qobject_cast<QLabel*>(tpl_.Item(ControlOf(labelId)))) {
        // Every frame names its command, nearly always the one on show.
        const QLatin1StringView latin1(text.data(), static_cast<qsizetype>(text.size()));
        if (label->text() != latin1) {
            label->setText(latin1);
        }
    }
}

void CTxRxMonitorPage::AppendRtuItem(const std::string& gatewayId) {
    auto measured = Measure();
    auto* list = tpl_.Get<QComboBox>(kRtuChoice);
    list->addItem(Latin1Text(gatewayId));
    for (int drop = RtuItemsToDrop(list->count()); drop > 0; --drop) {
        list->removeItem(1);
    }
    // The follow choice: each gateway once, in order of ID, as many as the
    // RTU list keeps.
    auto* follow = tpl_.Get<QComboBox>(kFollowChoice);
    const CFollowChoices::Edit edit = followChoices_.Add(gatewayId, follow->currentIndex());
    if (edit.insertAt >= 0) {
        follow->insertItem(edit.insertAt, Latin1Text(gatewayId));
    }
    for (int gone : edit.dropAt) {
        follow->removeItem(gone);
    }
}

void CTxRxMonitorPage::RefreshControls(int commandIndex, int rtuIndex, int displayTime) {
    auto measured = Measure();
    auto* commands = tpl_.Get<QComboBox>(kCommandSelector);
    auto* rtus = tpl_.Get<QComboBox>(kRtuChoice);
    // A stored -1 (typed text) leaves the field's text as it is.
    if (commandIndex >= 0 && commandIndex < commands->count()) {
        commands->setCurrentIndex(commandIndex);
    }
    if (rtuIndex >= 0 && rtuIndex < rtus->count()) {
        rtus->setCurrentIndex(rtuIndex);
    }
    tpl_.Get<QCheckBox>(kDisplayTimeBox)->setChecked(displayTime != 0);
}

void CTxRxMonitorPage::OnCommandSelected(int index) {
    dlg_.commandIndex = index;
    if (CommandNotSupported(index)) {
        boxes_.ShowMessage(kNotSupportedText);
    }
}

void CTxRxMonitorPage::OnRtuSelected(int index) {
    dlg_.rtuIndex = index;
}

void CTxRxMonitorPage::OnDisplayTimeClicked() {
    DoDataExchange(true);
}

}  // namespace stowline
