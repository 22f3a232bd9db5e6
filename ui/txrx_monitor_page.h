#pragma once
// The "Debug" page (template 133): the Qt side of the page object. It shows
// the traces, the received command and the RTU list of the collector's
// protocol engine (CTxRxMonitorDlg), whose view it becomes.
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "protocol/interfaces.h"
#include "protocol/txrx_monitor.h"
#include "ui/dialog_template.h"
#include "ui/latency_probe.h"
#include "window_rules/trace_boxes.h"
#include "window_rules/window_text.h"

class QPlainTextEdit;
class QTimer;

namespace stowline {

class CTxRxMonitorPage : public QWidget, public IMonitorView, private ITraceBoxView {
  public:
    enum Id {
        // The controls the protocol writes (MonitorControl), as this page numbers them.
        kSentHexEdit = 1068,
        kSentAsciiEdit = 1069,
        kDisplayTimeBox = 1070,
        kRecvHexEdit = 1071,
        kRecvAsciiEdit = 1072,
        kReceivedCommandText = 1053,
        kRtuChoice = 1039,
        kSelectCommandLabel = 1047,
        kCommandSelector = 1038,
        kSentHexLabel = 1048,
        kSentAsciiLabel = 1049,
        kSendButton = 1036,
        kReceivedCommandTitle = 1052,
        kStatusTitle = 1054,
        kStatusLabel = 1055,
        kSelectRtuLabel = 1056,
        kRecvHexLabel = 1050,
        kRecvAsciiLabel = 1051,
        kFollowLabel = 1101,  // beyond the template: the gateway followed
        kFollowChoice = 1102,
        // Beyond the template: the trace tools.
        kPauseButton = 1104,
        kClearButton = 1105,
        kSaveButton = 1106,
    };
    static constexpr const char* kFollowAll = CTraceBoxes::kFollowAll;

    CTxRxMonitorPage(CTxRxMonitorDlg& dlg, platform::IMessageBoxes& boxes);

    void Create(QWidget* parent);
    bool OnInitDialog();
    // true: controls to fields; false: fields to controls.
    void DoDataExchange(bool saveAndValidate);

    CTxRxMonitorDlg& Dlg() { return dlg_; }
    QWidget* GetDlgItem(int id) const { return tpl_.Item(id); }
    // This page's id of a control the protocol writes (a MonitorControl).
    static int ControlOf(int control);
    const DialogTemplate& Template() const { return tpl_; }
    // A trace box's text as the protocol wrote it ("\r\n" line ends, Latin-1).
    // Kept appends are put into the boxes first.
    std::string BoxText(int boxId);
    // Puts the kept trace text into the boxes now.
    void FlushBoxes();

    // IMonitorView
    std::size_t BoxLength(int boxId) override;
    void BoxClear(int boxId) override;
    void BoxCaretToEnd(int boxId) override;
    void BoxAppend(int boxId, const std::string& text) override;
    void SetLabelText(int labelId, const std::string& text) override;
    void AppendRtuItem(const std::string& gatewayId) override;
    void RefreshControls(int commandIndex, int rtuIndex, int displayTime) override;
    void SetTraceSource(const std::string& gatewayId) override {
        traces_.SetTraceSource(gatewayId);
    }
    bool ShowsTrace(const std::string& gatewayId) override { return traces_.ShowsTrace(gatewayId); }

    // The trace boxes show one gateway's traffic only ("" = all, as designed);
    // a change empties them.
    void Follow(const std::string& gatewayId);
    const std::string& Followed() const { return traces_.Followed(); }

    // The benchmark's counters; nullptr (the default) measures nothing.
    void SetTiming(UiTiming* timing) { timing_ = timing; }

    // The trace tools: Pause (the boxes stand still, the trace goes on
    // collecting), Clear, and Save of the four boxes into a file; false with
    // the reason when it cannot be written.
    void SetPaused(bool paused);
    bool Paused() const { return traces_.Paused(); }
    void ClearTraces() { traces_.ClearAll(); }
    bool SaveTraces(const QString& path, QString* error);
    // The file chooser of "Save..." (tests set their own); "" cancels.
    std::function<QString(QWidget*)> chooseTraceFile;

    // Handlers.
    void OnCommandSelected(int index);
    void OnRtuSelected(int index);
    void OnDisplayTimeClicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;  // what was kept goes into the boxes
    // Beyond the design size the trace boxes take the room (each group half
    // the height) and the controls on the right move with the right edge.
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnSaveClicked();
    QPlainTextEdit* Box(int boxId) const;
    // ITraceBoxView
    std::size_t ShownLength(int boxId) override;
    void PutAtEnd(int boxId, const std::string& trace, bool caretToEnd) override;
    void EmptyBox(int boxId) override;
    bool PageShown() const override { return isVisible(); }
    void StartFlushTimer(int ms) override;
    void StopFlushTimer() override;

    ScopedNs Measure() {
        return ScopedNs(timing_ ? &timing_->viewNs : nullptr,
                        timing_ ? &timing_->viewCalls : nullptr);
    }

    platform::IMessageBoxes& boxes_;
    UiTiming* timing_ = nullptr;
    QSize designSize_;
    std::vector<std::pair<QWidget*, QRect>> designRects_;  // every control at the design size
    std::vector<QWidget*> groups_;
    QPlainTextEdit* traceBoxes_[CTraceBoxes::kBoxIds.size()] = {};
    QTimer* flushTimer_ = nullptr;
    CTraceBoxes traces_{*this};
    CFollowChoices followChoices_;
    DialogTemplate tpl_;
    CTxRxMonitorDlg& dlg_;
};

}  // namespace stowline
