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
#include <variant>

#include "net/gateway_server.h"
#include "platform/clock.h"
#include "ui/latin1_text.h"

namespace stowline {

namespace {

QColor ToQColor(Rgb c) {
    return QColor(c.r, c.g, c.b);
}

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

void CGatewaysModel::SetConnections(std::vector<OpenConnection> rows, std::int64_t now,
                                    int staleMinutes) {
    if (!table_.SameRowsAs(rows)) {
        beginResetModel();
        table_.SetConnections(std::move(rows), now, staleMinutes);
        endResetModel();
        return;
    }
    table_.SetConnections(std::move(rows), now, staleMinutes);
    if (table_.RowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

int CGatewaysModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_.RowCount();
}

int CGatewaysModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CGatewaysModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const int row = index.row(), column = index.column();
    const bool stale = table_.Stale(row);
    switch (role) {
        case Qt::BackgroundRole:
            return stale ? QVariant(QBrush(ToQColor(kStaleRowFill))) : QVariant();
        case Qt::ForegroundRole:
            return stale ? QVariant(QBrush(ToQColor(kStaleRowText))) : QVariant();
        case Qt::ToolTipRole:
            return stale ? QVariant(QString::fromStdString(table_.StaleToolTip())) : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(
                (CGatewaysTable::RightAligned(column) ? Qt::AlignRight : Qt::AlignLeft) |
                Qt::AlignVCenter));
        case Qt::DisplayRole:
            return Latin1Text(table_.CellText(row, column));
        case kSortRole:
            return std::visit(
                [](const auto& key) -> QVariant {
                    using T = std::decay_t<decltype(key)>;
                    if constexpr (std::is_same_v<T, std::string>) {
                        return Latin1Text(key);
                    } else if constexpr (std::is_same_v<T, std::int64_t>) {
                        return static_cast<qlonglong>(key);
                    } else {
                        return static_cast<qulonglong>(key);
                    }
                },
                table_.SortKeyOf(row, column));
        default:
            return {};
    }
}

QVariant CGatewaysModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromLatin1(CGatewaysTable::Header(section));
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

    connect(timer_, &QTimer::timeout, this, [this] { refresh_.OnRefreshTimer(); });
}

QString CGatewaysPage::TotalsText() const {
    return totals_->text();
}

bool CGatewaysPage::Refreshing() const {
    return refresh_.Refreshing();
}

void CGatewaysPage::StartRefreshTimer(int ms) {
    timer_->start(ms);
}

void CGatewaysPage::StopRefreshTimer() {
    timer_->stop();
}

void CGatewaysPage::Refresh() {
    const std::int64_t now = platform::NowSeconds();
    model_.SetConnections(server_.OpenConnections(), now, staleMinutes_);
    totals_->setText(QString::fromStdString(
        CGatewaysTable::TotalsText(server_, staleMinutes_, model_.StaleCount())));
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
            cell.horizontalAdvance(QString::fromLatin1(CGatewaysTable::WidestText(c))) +
            cell.averageCharWidth() + 4;
        const int title = head.horizontalAdvance(QString::fromLatin1(CGatewaysTable::Header(c))) +
                          head.averageCharWidth() + 10;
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
    refresh_.Shown();
}

void CGatewaysPage::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    refresh_.Hidden();
}

}  // namespace stowline
