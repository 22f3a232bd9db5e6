#include "ui/readings_pane.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPen>
#include <QTableView>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "recording/readings_store.h"
#include "ui/latin1_text.h"
#include "window_rules/colours.h"
#include "window_rules/readings_view.h"

namespace stowline {

namespace {
const char* const kHeaders[CLatestReadingsModel::kColumnCount] = {"Sensor", "Time", "Value"};
}  // namespace

void CLatestReadingsModel::SetRows(std::vector<Row> rows) {
    const bool same = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                 [](const Row& a, const Row& b) { return a.sensor == b.sensor; });
    if (!same) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    } else if (!rows.empty()) {
        rows_ = std::move(rows);
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

int CLatestReadingsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CLatestReadingsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CLatestReadingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case kSensor:
            return r.sensor;
        case kTime:
            return r.time;
        case kValue:
            return r.value;
        default:
            return {};
    }
}

QVariant CLatestReadingsModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromLatin1(kHeaders[section]);
}

CReadingsPane::CReadingsPane(QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(this)),
      table_(new QTableView(this)),
      plotChoice_(new QComboBox(this)),
      spanChoice_(new QComboBox(this)),
      chart_(new QChart),
      chartView_(nullptr),
      series_(new QLineSeries),
      timeAxis_(new QDateTimeAxis),
      valueAxis_(new QValueAxis) {
    table_->setModel(&latest_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // The time is never cut: "2024-03-05 09:07:04.005" whole.
    table_->horizontalHeader()->setSectionResizeMode(CLatestReadingsModel::kTime,
                                                     QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setHighlightSections(false);

    chart_->legend()->hide();
    chart_->addSeries(series_);
    timeAxis_->setFormat(QStringLiteral("HH:mm"));
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(valueAxis_, Qt::AlignLeft);
    series_->attachAxis(timeAxis_);
    series_->attachAxis(valueAxis_);
    chart_->setMargins(QMargins(2, 2, 2, 2));
    chart_->setBackgroundRoundness(0);
    chartView_ = new QChartView(chart_, this);  // owns the chart
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setFocusPolicy(Qt::NoFocus);
    // Zoom: drag over the time to see, right-click to go back out.
    chartView_->setRubberBand(QChartView::HorizontalRubberBand);
    chartView_->setToolTip(
        QStringLiteral("Drag over a stretch of time to zoom in; right-click to zoom out"));
    for (const char* span : kPlotSpanTexts) {
        spanChoice_->addItem(QString::fromLatin1(span));
    }
    spanChoice_->setCurrentIndex(static_cast<int>(kDefaultPlotSpan));
    valueAxis_->setLabelFormat(QStringLiteral("%g"));  // "39.2", not "39.200" cut to "..."
    spanChoice_->setToolTip(QStringLiteral("The time the plot spans, up to its newest point"));
    FollowPalette();

    plotChoice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    plotChoice_->setToolTip(QStringLiteral("The sensor plotted (numeric values only)"));
    auto* plotLabel = new QLabel(QStringLiteral("Plot:"), this);
    plotLabel->setBuddy(plotChoice_);

    auto* right = new QVBoxLayout;
    auto* choice = new QHBoxLayout;
    choice->addWidget(plotLabel);
    choice->addWidget(plotChoice_, 1);
    auto* spanLabel = new QLabel(QStringLiteral("Span:"), this);
    spanLabel->setBuddy(spanChoice_);
    choice->addWidget(spanLabel);
    choice->addWidget(spanChoice_);
    right->addLayout(choice);
    right->addWidget(chartView_, 1);
    auto* row = new QHBoxLayout;
    // The table's three columns whole beside the plot.
    row->addWidget(table_, 1);
    row->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title_);
    layout->addLayout(row, 1);

    QObject::connect(spanChoice_, &QComboBox::activated, this,
                     [this] { ShowPlot(store_ ? store_->Find(gatewayId_) : nullptr); });
    QObject::connect(plotChoice_, &QComboBox::activated, this,
                     [this] { ShowPlot(store_ ? store_->Find(gatewayId_) : nullptr); });
    Show({}, nullptr);
}

namespace {

QColor Fitted(QColor c, QColor ground, double ratio) {
    const Rgb fitted = WithContrast(Rgb{c.red(), c.green(), c.blue()},
                                    Rgb{ground.red(), ground.green(), ground.blue()}, ratio);
    return QColor(fitted.r, fitted.g, fitted.b);
}

}  // namespace

void CReadingsPane::FollowPalette() {
    const QPalette& pal = palette();
    const QColor ground = pal.color(QPalette::Base);
    const QColor text = Fitted(pal.color(QPalette::Text), ground, kMinTextContrast);
    const QColor line = Fitted(pal.color(QPalette::Highlight), ground, kMinMarkContrast);
    QColor grid = pal.color(QPalette::Mid);
    chart_->setBackgroundBrush(ground);
    chart_->setPlotAreaBackgroundVisible(false);
    chart_->setTitleBrush(text);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(timeAxis_), static_cast<QAbstractAxis*>(valueAxis_)}) {
        axis->setLabelsBrush(text);
        axis->setTitleBrush(text);
        axis->setLinePenColor(Fitted(grid, ground, kMinMarkContrast));
        axis->setGridLineColor(grid);
    }
    QPen pen = series_->pen();
    pen.setColor(line);
    pen.setWidthF(1.5);
    series_->setPen(pen);
    for (QLineSeries* run : moreRuns_) {
        run->setPen(pen);
    }
    chartView_->setBackgroundBrush(ground);
}

void CReadingsPane::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) {
        FollowPalette();
    }
}

void CReadingsPane::Show(const std::string& gatewayId, const CReadingsStore* store, bool hidden) {
    gatewayId_ = gatewayId;
    store_ = store;
    const GatewayReadings* g =
        store != nullptr && !gatewayId.empty() ? store->Find(gatewayId) : nullptr;
    QString heading = Latin1Text(ReadingsHeading(gatewayId, g, hidden));
    if (names_ != nullptr && !names_->NameOf(gatewayId).empty()) {
        heading.replace(heading.indexOf(Latin1Text(gatewayId)), Latin1Text(gatewayId).size(),
                        QString::fromStdString(GatewayWithName(gatewayId, *names_)));
    }
    title_->setText(heading);
    std::vector<CLatestReadingsModel::Row> rows;
    for (const LatestReadingRow& r : LatestReadingRows(g)) {
        rows.push_back({Latin1Text(r.sensor), Latin1Text(r.time), Latin1Text(r.value)});
    }
    latest_.SetRows(std::move(rows));
    // The list of plottable sensors, the choice kept while it is there.
    const std::vector<std::string> plottable = PlottableSensors(g);
    bool same = static_cast<int>(plottable.size()) == plotChoice_->count();
    for (int i = 0; same && i < plotChoice_->count(); ++i) {
        same = plotChoice_->itemText(i) == Latin1Text(plottable[static_cast<std::size_t>(i)]);
    }
    if (!same) {
        const std::string chosen = plotChoice_->currentText().toLatin1().toStdString();
        plotChoice_->clear();
        for (const std::string& key : plottable) {
            plotChoice_->addItem(Latin1Text(key));
        }
        plotChoice_->setCurrentIndex(KeptPlotChoice(plottable, chosen));
    }
    ShowPlot(g);
}

std::vector<QLineSeries*> CReadingsPane::PlotRunSeries() const {
    std::vector<QLineSeries*> all{series_};
    all.insert(all.end(), moreRuns_.begin(), moreRuns_.end());
    return all;
}

void CReadingsPane::ShowPlot(const GatewayReadings* g) {
    const SensorReadings* r =
        plotChoice_->currentIndex() >= 0
            ? PlottedSensor(g, plotChoice_->currentText().toLatin1().toStdString())
            : nullptr;
    const std::deque<ReadingPoint> shown =
        r != nullptr ? PointsInSpan(r->points, static_cast<PlotSpan>(spanChoice_->currentIndex()))
                     : std::deque<ReadingPoint>();
    const std::vector<std::vector<ReadingPoint>> runs = PlotRuns(shown);
    // One line per run: a silence is a gap, not a straight line across it.
    while (moreRuns_.size() + 1 > std::max<std::size_t>(runs.size(), 1)) {
        chart_->removeSeries(moreRuns_.back());
        delete moreRuns_.back();
        moreRuns_.pop_back();
    }
    while (moreRuns_.size() + 1 < runs.size()) {
        auto* run = new QLineSeries;
        chart_->addSeries(run);
        run->attachAxis(timeAxis_);
        run->attachAxis(valueAxis_);
        run->setPen(series_->pen());
        moreRuns_.push_back(run);
    }
    const std::vector<QLineSeries*> lines = PlotRunSeries();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QList<QPointF> points;
        if (i < runs.size()) {
            points.reserve(static_cast<qsizetype>(runs[i].size()));
            for (const ReadingPoint& p : runs[i]) {
                points.push_back(QPointF(static_cast<qreal>(p.ms), p.value));
            }
        }
        lines[i]->replace(points);
    }
    chart_->setTitle(r != nullptr ? plotChoice_->currentText() : QString());
    const std::optional<PlotFrame> frame = PlotFrameOf(shown);
    chart_->zoomReset();
    // No axes of an earlier choice over an empty plot.
    timeAxis_->setVisible(frame.has_value());
    valueAxis_->setVisible(frame.has_value());
    if (!frame) {
        return;
    }
    valueAxis_->setRange(frame->low, frame->high);
    valueAxis_->setTickCount(frame->valueTicks);
    timeAxis_->setFormat(frame->secondsOnTicks ? QStringLiteral("HH:mm:ss")
                                               : QStringLiteral("HH:mm"));
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(frame->firstMs),
                        QDateTime::fromMSecsSinceEpoch(frame->endMs));
}

}  // namespace stowline
