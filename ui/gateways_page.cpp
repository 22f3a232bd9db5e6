#include "ui/gateways_page.h"

#include <QBrush>
#include <QColor>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "net/gateway_server.h"
#include "platform/clock.h"
#include "ui/latin1_text.h"

namespace stowline {

namespace {

const char* const kHeaders[CGatewaysModel::kColumnCount] = {
    "Gateway",  "Address",   "Connected",  "Frames",     "Bad sum",
    "Readings", "File err.", "Last frame", "Time-synced"};

// The widest text a column shows in practice.
const char* const kWidest[CGatewaysModel::kColumnCount] = {
    "RTU00000",   "255.255.255.255:65535", "59 min ago", "9999999", "9999", "9999999", "9999",
    "59 min ago", "no free label"};

// Paints a cell's fill and one line of text straight away. The style's own
// item painting lays out each cell's text anew and cost about 30 us a cell:
// 7 ms for a page of rows, twice a second, on the thread that serves the
// gateways.
class PlainCellDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QPalette& pal = option.palette;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        QBrush fill = index.data(Qt::BackgroundRole).value<QBrush>();
        QColor text = pal.color(QPalette::Text);
        if (selected) {
            fill = pal.brush(QPalette::Highlight);
            text = pal.color(QPalette::HighlightedText);
        } else if (fill.style() != Qt::NoBrush) {
            const QVariant fg = index.data(Qt::ForegroundRole);
            if (fg.isValid()) {
                text = fg.value<QBrush>().color();
            }
        } else if ((option.features & QStyleOptionViewItem::Alternate) != 0) {
            fill = pal.brush(QPalette::AlternateBase);
        }
        if (fill.style() != Qt::NoBrush) {
            p->fillRect(option.rect, fill);
        }
        const QFontMetrics& fm = option.fontMetrics;
        const int margin = fm.averageCharWidth() / 2 + 2;
        const QRect r = option.rect.adjusted(margin, 0, -margin, 0);
        QString shown = index.data().toString();
        int width = fm.horizontalAdvance(shown);
        if (width > r.width()) {
            shown = fm.elidedText(shown, Qt::ElideRight, r.width());
            width = fm.horizontalAdvance(shown);
        }
        const bool right =
            (Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()) & Qt::AlignRight) != 0;
        // A plain run of text at a point: no layout of a text block.
        const int x = right ? r.right() + 1 - width : r.left();
        const int y = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
        p->setPen(text);
        p->drawText(QPoint(x, y), shown);  // elided to fit: no clipping needed
    }
};

}  // namespace

QString AgeText(std::int64_t seconds) {
    if (seconds < 0) {
        return QStringLiteral("now");
    }
    if (seconds < 120) {
        return QStringLiteral("%1 s ago").arg(seconds);
    }
    if (seconds < 120 * 60) {
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    }
    if (seconds < 48 * 3600) {
        return QStringLiteral("%1 h ago").arg(seconds / 3600);
    }
    return QStringLiteral("%1 d ago").arg(seconds / 86400);
}

void CGatewaysModel::SetConnections(std::vector<OpenConnection> rows, std::int64_t now,
                                    int staleMinutes) {
    bool sameRows = rows.size() == rows_.size();
    for (std::size_t i = 0; sameRows && i < rows.size(); ++i) {
        sameRows = rows[i].connectionId == rows_[i].connectionId;
    }
    now_ = now;
    staleMinutes_ = staleMinutes;
    if (!sameRows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    rows_ = std::move(rows);
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

int CGatewaysModel::StaleCount() const {
    int n = 0;
    for (int row = 0; row < rowCount(); ++row) {
        n += Stale(row) ? 1 : 0;
    }
    return n;
}

bool CGatewaysModel::Stale(int row) const {
    if (staleMinutes_ <= 0 || row < 0 || row >= rowCount()) {
        return false;
    }
    const ConnectionStats& s = rows_[static_cast<std::size_t>(row)].stats;
    const std::int64_t since = s.lastValidFrame != 0 ? s.lastValidFrame : s.connectedSince;
    return now_ - since > static_cast<std::int64_t>(staleMinutes_) * 60;
}

int CGatewaysModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CGatewaysModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CGatewaysModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const OpenConnection& c = rows_[static_cast<std::size_t>(index.row())];
    const ConnectionStats& s = c.stats;
    if (role == Qt::BackgroundRole) {
        return Stale(index.row()) ? QVariant(QBrush(QColor(255, 214, 204))) : QVariant();
    }
    if (role == Qt::ForegroundRole) {
        // The marked rows keep dark text on their light fill under any palette.
        return Stale(index.row()) ? QVariant(QBrush(QColor(Qt::black))) : QVariant();
    }
    if (role == Qt::ToolTipRole && Stale(index.row())) {
        return QStringLiteral("No valid frame for more than %1 minutes (StaleMinutes)")
            .arg(staleMinutes_);
    }
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() >= kFrames && index.column() <= kFileErrors;
        return QVariant::fromValue(
            Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    const bool sort = role == kSortRole;
    if (role != Qt::DisplayRole && !sort) {
        return {};
    }
    switch (index.column()) {
        case kGateway:
            return Latin1Text(c.gatewayId);
        case kAddress:
            if (sort) {
                // Address as one number, then the port.
                quint64 key = 0;
                for (const QString& part : Latin1Text(s.peerAddress).split('.')) {
                    key = key * 256 + part.toUInt();
                }
                return key * 65536 + static_cast<quint64>(s.peerPort);
            }
            return QStringLiteral("%1:%2").arg(Latin1Text(s.peerAddress)).arg(s.peerPort);
        case kConnected:
            return sort ? QVariant(static_cast<qlonglong>(-s.connectedSince))
                        : QVariant(AgeText(now_ - s.connectedSince));
        case kFrames:
            return static_cast<qulonglong>(s.frames);
        case kBadFrames:
            return static_cast<qulonglong>(s.badFrames);
        case kReadings:
            return static_cast<qulonglong>(s.readings);
        case kFileErrors:
            return static_cast<qulonglong>(s.fileErrors);
        case kLastFrame: {
            if (sort) {
                return static_cast<qlonglong>(s.lastValidFrame);
            }
            return s.lastValidFrame == 0 ? QStringLiteral("never")
                                         : AgeText(now_ - s.lastValidFrame);
        }
        case kTimeSync:
            return QString::fromLatin1(TimeSyncText(s.timeSync));
        default:
            return {};
    }
}

QVariant CGatewaysModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromLatin1(kHeaders[section]);
}

CGatewaysPage::CGatewaysPage(CGatewayServer& server, int staleMinutes)
    : server_(server),
      staleMinutes_(staleMinutes),
      sorted_(new QSortFilterProxyModel(this)),
      view_(new QTableView(this)),
      totals_(new QLabel(this)),
      timer_(new QTimer(this)) {
    sorted_->setSourceModel(&model_);
    sorted_->setSortRole(CGatewaysModel::kSortRole);
    sorted_->setDynamicSortFilter(true);
    view_->setModel(sorted_);
    view_->setItemDelegate(new PlainCellDelegate(view_));
    view_->setSortingEnabled(true);
    view_->sortByColumn(CGatewaysModel::kGateway, Qt::AscendingOrder);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setToolTip(QStringLiteral(
        "Bad sum: frames with a wrong checksum. File err.: frames whose readings could not all "
        "be written. Last frame: the last valid frame."));
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(totals_);
    layout->addWidget(view_, 1);

    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

QString CGatewaysPage::TotalsText() const {
    return totals_->text();
}

bool CGatewaysPage::Refreshing() const {
    return timer_->isActive();
}

void CGatewaysPage::Refresh() {
    const std::int64_t now = platform::NowSeconds();
    model_.SetConnections(server_.OpenConnections(), now, staleMinutes_);
    const int port = server_.ListeningPort();
    QString text = QStringLiteral(
                       "Connections %1/%2    Frames/s (10 s) %3    Readings today %4    "
                       "File errors %5    Port %6")
                       .arg(server_.ActiveCount())
                       .arg(CGatewayServer::kTableSize - 1)
                       .arg(server_.FramesPerSecond(), 0, 'f', 1)
                       .arg(static_cast<qulonglong>(server_.ReadingsToday()))
                       .arg(static_cast<qulonglong>(server_.Totals().fileErrors))
                       .arg(port != 0 ? QString::number(port) : QStringLiteral("not listening"));
    if (staleMinutes_ > 0) {
        text +=
            QStringLiteral("    Silent > %1 min: %2").arg(staleMinutes_).arg(model_.StaleCount());
    }
    totals_->setText(text);
}

void CGatewaysPage::FitColumns() {
    // Widths from the widest text each column can show, set when the font is
    // known: fitting them to the contents at every refresh would measure every
    // cell twice a second.
    fittedFont_ = view_->font();
    const QFontMetrics cell = view_->fontMetrics();
    QHeaderView* header = view_->horizontalHeader();
    const QFontMetrics head = header->fontMetrics();
    for (int c = 0; c < CGatewaysModel::kColumnCount; ++c) {
        const int text =
            cell.horizontalAdvance(QString::fromLatin1(kWidest[c])) + cell.averageCharWidth() + 4;
        const int title =
            head.horizontalAdvance(QString::fromLatin1(kHeaders[c])) + head.averageCharWidth() + 10;
        header->resizeSection(c, std::max(text, title));
    }
    view_->verticalHeader()->setDefaultSectionSize(cell.height() + 4);
}

void CGatewaysPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!fitted_ || fittedFont_ != view_->font()) {
        fitted_ = true;
        FitColumns();
    }
    Refresh();
    timer_->start();
}

void CGatewaysPage::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    timer_->stop();
}

}  // namespace stowline
