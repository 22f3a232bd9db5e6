#include "ui/events_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/latin1_text.h"

namespace stowline {

namespace {
const char* const kAllKinds = "All kinds";
}

CEventsPage::CEventsPage(const CEventLog& log, const CGatewayNames* names, QWidget* parent)
    : QWidget(parent),
      log_(log),
      names_(names),
      gatewayFilter_(new QLineEdit(this)),
      kindFilter_(new QComboBox(this)),
      countLine_(new QLabel(this)),
      list_(new QTableWidget(0, kColumnCount, this)),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("EventsPage"));
    gatewayFilter_->setObjectName(QStringLiteral("EventsGatewayFilter"));
    gatewayFilter_->setPlaceholderText(QStringLiteral("part of a gateway ID"));
    gatewayFilter_->setClearButtonEnabled(true);
    kindFilter_->setObjectName(QStringLiteral("EventsKindFilter"));
    list_->setObjectName(QStringLiteral("EventsList"));
    list_->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Kind"),
                                      QStringLiteral("Gateway"), QStringLiteral("Event")});
    list_->verticalHeader()->hide();
    // Rows as tall as the Gateways table's: more events on a small screen.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setWordWrap(false);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setTabKeyNavigation(false);  // Tab leaves the list, the arrows move in it

    auto* gatewayLabel = new QLabel(QStringLiteral("&Gateway:"), this);
    gatewayLabel->setBuddy(gatewayFilter_);
    auto* kindLabel = new QLabel(QStringLiteral("&Kind:"), this);
    kindLabel->setBuddy(kindFilter_);
    auto* row = new QHBoxLayout;
    row->addWidget(gatewayLabel);
    row->addWidget(gatewayFilter_, 1);
    row->addWidget(kindLabel);
    row->addWidget(kindFilter_, 1);
    auto* page = new QVBoxLayout(this);
    page->addLayout(row);
    page->addWidget(countLine_);
    page->addWidget(list_, 1);
    setTabOrder(gatewayFilter_, kindFilter_);
    setTabOrder(kindFilter_, list_);
    // The page takes no Tab stop of its own: showing it gives its filter the focus.
    setFocusProxy(gatewayFilter_);

    FillKinds();
    connect(gatewayFilter_, &QLineEdit::textChanged, this, [this] {
        filterChanged_ = true;
        Refresh();
    });
    connect(kindFilter_, &QComboBox::currentIndexChanged, this, [this] {
        filterChanged_ = true;
        Refresh();
    });
    connect(timer_, &QTimer::timeout, this, [this] { refresh_.OnRefreshTimer(); });
}

void CEventsPage::FillKinds() {
    const QString chosen = kindFilter_->currentText();
    const std::vector<std::string> kinds = log_.Kinds();
    if (kindFilter_->count() == static_cast<int>(kinds.size()) + 1) {
        return;
    }
    const QSignalBlocker block(kindFilter_);
    kindFilter_->clear();
    kindFilter_->addItem(QString::fromLatin1(kAllKinds));
    for (const std::string& kind : kinds) {
        kindFilter_->addItem(Latin1Text(kind));
    }
    const int again = kindFilter_->findText(chosen);
    kindFilter_->setCurrentIndex(again < 0 ? 0 : again);
}

QString CEventsPage::GatewayText(const std::string& id) const {
    if (names_ == nullptr) {
        return Latin1Text(id);
    }
    return QString::fromStdString(GatewayWithName(id, *names_));
}

EventFilter CEventsPage::Filter() const {
    EventFilter filter;
    filter.gateway = gatewayFilter_->text().toLatin1().toStdString();
    if (kindFilter_->currentIndex() > 0) {
        filter.kind = kindFilter_->currentText().toLatin1().toStdString();
    }
    return filter;
}

void CEventsPage::Refresh() {
    const std::uint64_t generation = log_.Generation();
    if (generation == drawnGeneration_ && !filterChanged_) {
        return;
    }
    drawnGeneration_ = generation;
    filterChanged_ = false;
    FillKinds();
    const std::vector<LoggedEvent> events = log_.Entries(Filter());
    const std::size_t all = log_.Entries().size();
    countLine_->setText(Latin1Text(EventCountText(events.size(), all)));
    list_->setUpdatesEnabled(false);
    list_->setRowCount(static_cast<int>(events.size()));
    int row = 0;
    for (const LoggedEvent& event : events) {
        const QString cells[kColumnCount] = {Latin1Text(EventTimeText(event.atMs)),
                                             Latin1Text(event.kind), GatewayText(event.gateway),
                                             Latin1Text(EventMessageText(event))};
        for (int column = 0; column < kColumnCount; ++column) {
            QTableWidgetItem* item = list_->item(row, column);
            if (item == nullptr) {
                list_->setItem(row, column, new QTableWidgetItem(cells[column]));
            } else if (item->text() != cells[column]) {
                item->setText(cells[column]);
            }
        }
        ++row;
    }
    list_->resizeColumnToContents(kTimeColumn);
    list_->resizeColumnToContents(kKindColumn);
    list_->resizeColumnToContents(kGatewayColumn);
    list_->setUpdatesEnabled(true);
}

void CEventsPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    refresh_.Shown();
}

void CEventsPage::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    refresh_.Hidden();
}

void CEventsPage::StartRefreshTimer(int ms) {
    timer_->start(ms);
}

void CEventsPage::StopRefreshTimer() {
    timer_->stop();
}

}  // namespace stowline
