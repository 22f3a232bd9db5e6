#include "ui/gateways_page.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <variant>

#include "net/gateway_server.h"
#include "platform/clock.h"
#include "ui/latin1_text.h"
#include "ui/readings_pane.h"
#include "window_rules/readings_view.h"

namespace stowline {

namespace {

QColor ToQColor(Rgb c) {
    return QColor(c.r, c.g, c.b);
}

Rgb ToRgb(QColor c) {
    return Rgb{c.red(), c.green(), c.blue()};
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
        if (!selected && index.data(CGatewaysModel::kDepartedRole).toBool()) {
            const QColor under =
                fill.style() != Qt::NoBrush ? fill.color() : pal.color(QPalette::Base);
            text = ToQColor(WithContrast(ToRgb(pal.color(QPalette::Disabled, QPalette::Text)),
                                         ToRgb(under), kMinTextContrast));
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
                                    int staleMinutes, std::vector<DepartedGateway> departed) {
    if (!table_.SameRowsAs(rows, departed)) {
        beginResetModel();
        table_.SetConnections(std::move(rows), now, staleMinutes, std::move(departed));
        endResetModel();
        return;
    }
    table_.SetConnections(std::move(rows), now, staleMinutes, std::move(departed));
    if (table_.RowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

int CGatewaysModel::WidestId(const QFontMetrics& fm) const {
    int widest = 0;
    for (int row = 0; row < table_.RowCount(); ++row) {
        widest = std::max(widest, fm.horizontalAdvance(GatewayText(row)));
    }
    return widest;
}

QString CGatewaysModel::GatewayText(int row) const {
    const std::string& id = table_.Row(row).gatewayId;
    if (names_ == nullptr || names_->NameOf(id).empty()) {
        return Latin1Text(id);
    }
    return QString::fromStdString(GatewayWithName(id, *names_));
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
        case kDepartedRole:
            return table_.Departed(row);
        case Qt::ToolTipRole:
            if (stale) {
                return QString::fromStdString(table_.StaleToolTip());
            }
            if (table_.Departed(row)) {
                return QString::fromLatin1(CGatewaysTable::DepartedToolTip());
            }
            // The ID whole, should the column be narrowed by hand.
            return column == kGateway ? QVariant(GatewayText(row)) : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(
                (CGatewaysTable::RightAligned(column) ? Qt::AlignRight : Qt::AlignLeft) |
                Qt::AlignVCenter));
        case Qt::DisplayRole:
            return column == kGateway ? GatewayText(row) : Latin1Text(table_.CellText(row, column));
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

void CGatewaysFilter::SetText(const QString& text) {
    rules_.SetFilter(text.toLatin1().toStdString());
    invalidateRowsFilter();
}

void CGatewaysFilter::SetShow(CGatewaysTable::Show show) {
    rules_.SetShow(show);
    invalidateRowsFilter();
}

const CGatewaysTable* CGatewaysFilter::Table() const {
    const auto* m = static_cast<const CGatewaysModel*>(sourceModel());
    return m == nullptr ? nullptr : &m->Table();
}

bool CGatewaysFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const CGatewaysTable* t = Table();
    return t == nullptr || sourceParent.isValid() || rules_.Passes(*t, sourceRow);
}

bool CGatewaysFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The view turns the order round for descending.
    const CGatewaysTable* t = Table();
    return t != nullptr && t->Compare(left.row(), right.row(), left.column()) < 0;
}

std::vector<int> CGatewaysFilter::TableRows(std::vector<int> viewRows) const {
    for (int& r : viewRows) {
        r = mapToSource(index(r, 0)).row();
    }
    return viewRows;
}

CGatewaysPage::CGatewaysPage(CGatewayServer& server, int staleMinutes,
                             const CReadingsStore* readings)
    : server_(server),
      staleMinutes_(staleMinutes),
      readingsStore_(readings),
      sorted_(new CGatewaysFilter),
      view_(new QTableView(this)),
      totals_(new QLabel(this)),
      filterBox_(new QLineEdit(this)),
      showChoice_(new QComboBox(this)),
      sortChoice_(new QComboBox(this)),
      descending_(new QCheckBox(QStringLiteral("Descending"), this)),
      export_(new QPushButton(QStringLiteral("Export CSV..."), this)),
      acknowledge_(new QPushButton(QStringLiteral("Clear file errors"), this)),
      readings_(new CReadingsPane(this)),
      timer_(new QTimer(this)) {
    sorted_->setParent(this);
    sorted_->setSourceModel(&model_);
    sorted_->setSortRole(CGatewaysModel::kSortRole);
    sorted_->setDynamicSortFilter(true);
    view_->setModel(sorted_);
    view_->setItemDelegate(new PlainCellDelegate(view_));
    view_->setSortingEnabled(true);
    view_->sortByColumn(CGatewaysModel::kGateway, Qt::AscendingOrder);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->setTabKeyNavigation(false);  // Tab leaves the table
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // A highlighted heading is drawn bold, wider than its section was made for.
    header->setHighlightSections(false);
    header->setToolTip(QStringLiteral(
        "Bad sum: frames with a wrong checksum. File err.: frames whose readings could not all "
        "be written. Last frame: the last valid frame."));
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    filterBox_->setPlaceholderText(QStringLiteral("ID or address"));
    filterBox_->setClearButtonEnabled(true);
    FitHintContrast();
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    filterLabel->setBuddy(filterBox_);
    showChoice_->addItems({QStringLiteral("All"), QStringLiteral("Connected"),
                           QStringLiteral("Silent"), QStringLiteral("Departed")});
    auto* showLabel = new QLabel(QStringLiteral("S&how:"), this);
    showLabel->setBuddy(showChoice_);
    for (int c = 0; c < CGatewaysModel::kColumnCount; ++c) {
        sortChoice_->addItem(QString::fromLatin1(CGatewaysTable::Header(c)));
    }
    auto* sortLabel = new QLabel(QStringLiteral("S&ort by:"), this);
    sortLabel->setBuddy(sortChoice_);
    export_->setToolTip(QStringLiteral("Writes the table as shown to a CSV file"));
    export_->setObjectName(QStringLiteral("export"));

    auto* tools = new QHBoxLayout;
    tools->addWidget(filterLabel);
    tools->addWidget(filterBox_, 1);
    tools->addWidget(showLabel);
    tools->addWidget(showChoice_);
    tools->addWidget(sortLabel);
    tools->addWidget(sortChoice_);
    tools->addWidget(descending_);
    tools->addWidget(export_);
    tools->addWidget(acknowledge_);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(view_);
    split->addWidget(readings_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);

    acknowledge_->setToolTip(
        QStringLiteral("Sets the window's count of file errors to 0; the metrics keep counting"));
    acknowledge_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(totals_);
    layout->addLayout(tools);
    layout->addWidget(split, 1);
    // Top down: the tools, the table, the pane.
    QWidget* const tabOrder[] = {filterBox_,
                                 showChoice_,
                                 sortChoice_,
                                 descending_,
                                 export_,
                                 acknowledge_,
                                 view_,
                                 readings_->Table(),
                                 readings_->PlotChoice(),
                                 readings_->SpanChoice()};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    auto* copy = new QAction(view_);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    view_->addAction(copy);
    connect(copy, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(SelectedRowsText()); });
    connect(filterBox_, &QLineEdit::textChanged, this,
            [this](const QString& text) { sorted_->SetText(text); });
    connect(showChoice_, &QComboBox::currentIndexChanged, this,
            [this](int i) { sorted_->SetShow(static_cast<CGatewaysTable::Show>(i)); });
    connect(sortChoice_, &QComboBox::activated, this, [this] { OnSortChosen(); });
    connect(descending_, &QCheckBox::toggled, this, [this] { OnSortChosen(); });
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                // A click on a heading shows in the keyboard's choices.
                QSignalBlocker a(sortChoice_), b(descending_);
                sortChoice_->setCurrentIndex(column);
                descending_->setChecked(order == Qt::DescendingOrder);
            });
    connect(export_, &QPushButton::clicked, this, [this] { OnExportClicked(); });
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        if (onAcknowledge_) {
            onAcknowledge_();
        }
        Refresh();
    });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnSelectionChanged(); });
    // A filter that brings the chosen row back highlights it again.
    connect(sorted_, &QAbstractItemModel::rowsInserted, this, [this] { SelectChosenRow(); });
    connect(sorted_, &QAbstractItemModel::modelReset, this, [this] { SelectChosenRow(); });
    connect(sorted_, &QAbstractItemModel::layoutChanged, this, [this] { SelectChosenRow(); });

    connect(timer_, &QTimer::timeout, this, [this] { refresh_.OnRefreshTimer(); });
}

void CGatewaysPage::OnSortChosen() {
    view_->sortByColumn(sortChoice_->currentIndex(),
                        descending_->isChecked() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CGatewaysPage::OnSelectionChanged() {
    if (selectingChosen_) {
        return;
    }
    // The highlighted row the cursor is on, else the first highlighted one;
    // none (the filter took the row away, or a rebuilt table) keeps the choice.
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        ShowChosenGateway();
        return;
    }
    QModelIndex chosen = rows.front();
    const QModelIndex current = view_->currentIndex();
    if (current.isValid() && view_->selectionModel()->isRowSelected(current.row())) {
        chosen = current;
    }
    chosenId_ = model_.Table().Row(sorted_->mapToSource(chosen).row()).gatewayId;
    idlessChosen_ = chosenId_.empty();
    ShowChosenGateway();
}

int CGatewaysPage::ChosenViewRow() const {
    if (chosenId_.empty()) {
        return -1;
    }
    for (int r = 0; r < sorted_->rowCount(); ++r) {
        const int source = sorted_->mapToSource(sorted_->index(r, 0)).row();
        if (model_.Table().Row(source).gatewayId == chosenId_) {
            return r;
        }
    }
    return -1;
}

void CGatewaysPage::SelectChosenRow() {
    const int row = ChosenViewRow();
    if (row < 0 || view_->selectionModel()->isRowSelected(row)) {
        ShowChosenGateway();
        return;
    }
    if (!view_->selectionModel()->selectedRows().isEmpty()) {
        return;  // the operator's other choice stands
    }
    selectingChosen_ = true;
    const QModelIndex index = sorted_->index(row, 0);
    view_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selectingChosen_ = false;
    ShowChosenGateway();
}

void CGatewaysPage::ShowChosenGateway() {
    readings_->Show(chosenId_, readingsStore_, !chosenId_.empty() && ChosenViewRow() < 0);
    if (idlessChosen_ && !view_->selectionModel()->selectedRows().isEmpty()) {
        // Not the invitation to choose: a row is chosen, it names nobody yet.
        readings_->Title()->setText(QString::fromLatin1(kNoGatewayIdHeading));
    }
}

QString CGatewaysPage::SelectedRowsText() const {
    std::vector<int> rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) {
        rows.push_back(i.row());
    }
    std::sort(rows.begin(), rows.end());
    const std::vector<int> tableRows = sorted_->TableRows(std::move(rows));
    if (names_ != nullptr) {
        return QString::fromStdString(RowsAsTabText(model_.Table(), tableRows, names_));
    }
    return Latin1Text(RowsAsTabText(model_.Table(), tableRows));
}

std::string CGatewaysPage::TableCsv() const {
    std::vector<int> rows(static_cast<std::size_t>(sorted_->rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<int>(i);
    }
    return RowsAsCsv(model_.Table(), sorted_->TableRows(std::move(rows)), names_);
}

bool CGatewaysPage::ExportCsv(const QString& path, QString* error) const {
    QFile f(path);
    const std::string csv = TableCsv();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
        !f.flush()) {
        if (error != nullptr) {
            *error = f.errorString();
        }
        return false;
    }
    return true;
}

void CGatewaysPage::OnExportClicked() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export the Gateways table"), QString::fromLatin1(kExportFileName),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!ExportCsv(path, &error)) {
        QMessageBox::warning(this, QStringLiteral("Stowline"),
                             QStringLiteral("Could not write %1: %2").arg(path, error));
    }
}

void CGatewaysPage::SetNames(const CGatewayNames* names) {
    names_ = names;
    model_.SetNames(names);
    readings_->SetNames(names);
}

void CGatewaysPage::SetFileErrorCount(const CFileErrorCount* count,
                                      std::function<void()> acknowledge) {
    fileErrors_ = count;
    onAcknowledge_ = std::move(acknowledge);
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
    model_.SetConnections(server_.OpenConnections(), now, staleMinutes_,
                          server_.DepartedGateways());
    std::string totals =
        CGatewaysTable::TotalsText(server_, staleMinutes_, model_.StaleCount(), fileErrors_);
    const std::uint64_t total = server_.Totals().fileErrors;
    acknowledge_->setEnabled(fileErrors_ != nullptr ? fileErrors_->Shown(total) > 0 : total > 0);
    if (outputStatus_) {
        const std::string output = outputStatus_();
        if (!output.empty()) {
            totals += "\n" + output;  // a line of its own: the totals fill the width
        }
    }
    totals_->setText(QString::fromStdString(totals));
    // IDs are never cut: the column widens for the widest one shown.
    const QFontMetrics cell = view_->fontMetrics();
    const int idWidth = model_.WidestId(cell) + cell.averageCharWidth() + 4;
    if (idWidth > idWidth_) {
        idWidth_ = idWidth;
        QHeaderView* header = view_->horizontalHeader();
        if (header->sectionSize(CGatewaysModel::kGateway) < idWidth) {
            header->resizeSection(CGatewaysModel::kGateway, idWidth);
        }
    }
    ShowChosenGateway();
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
    header->resizeSection(CGatewaysModel::kGateway,
                          std::max(header->sectionSize(CGatewaysModel::kGateway), idWidth_));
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

void CGatewaysPage::FitHintContrast() {
    QPalette pal = filterBox_->palette();
    const QColor base = palette().color(QPalette::Base);
    const QColor hint = palette().color(QPalette::PlaceholderText);
    pal.setColor(QPalette::PlaceholderText,
                 ToQColor(WithContrast(ToRgb(hint), ToRgb(base), kMinTextContrast)));
    if (pal != filterBox_->palette()) {
        filterBox_->setPalette(pal);
    }
    // A dark palette without its own alternate row colour gets a white one
    // from the toolkit, under white text: the rows' stripes then come from
    // the base colour, a little toward the text.
    const QColor text = palette().color(QPalette::Text);
    const QColor alternate = palette().color(QPalette::AlternateBase);
    if (ContrastRatio(ToRgb(text), ToRgb(alternate)) < kMinTextContrast) {
        constexpr int kStripeShare = 8;  // percent of the way toward the text
        auto mix = [&](int b, int t) { return b + (t - b) * kStripeShare / 100; };
        const QColor stripe(mix(base.red(), text.red()), mix(base.green(), text.green()),
                            mix(base.blue(), text.blue()));
        for (QAbstractItemView* table : {static_cast<QAbstractItemView*>(view_),
                                         static_cast<QAbstractItemView*>(readings_->Table())}) {
            QPalette tp = table->palette();
            tp.setColor(QPalette::AlternateBase, stripe);
            table->setPalette(tp);
        }
    }
}

void CGatewaysPage::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) {
        FitHintContrast();
    }
}

void CGatewaysPage::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    refresh_.Hidden();
}

}  // namespace stowline
