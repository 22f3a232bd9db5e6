#pragma once
// The Gateways page's readings pane: the chosen gateway's latest reading of
// every sensor (key, time as recorded, value) and a plot of one sensor's
// numeric values over the last hour.
#include <QAbstractTableModel>
#include <QWidget>
#include <string>
#include <vector>

#include "window_rules/gateway_names.h"

class QComboBox;
class QLabel;
class QTableView;

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace stowline {

class CReadingsStore;
struct GatewayReadings;

struct LatestReading {
    QString sensor, time, value;
};

class CLatestReadingsModel : public QAbstractTableModel {
  public:
    enum Column { kSensor, kTime, kValue, kColumnCount };
    using Row = LatestReading;
    // The same sensors again only repaint (the view keeps its place).
    void SetRows(std::vector<Row> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    std::vector<Row> rows_;
};

class CReadingsPane : public QWidget {
  public:
    explicit CReadingsPane(QWidget* parent = nullptr);

    // The gateway to show ("" none), read from the store now; hidden: its
    // row is not in the table as filtered.
    void Show(const std::string& gatewayId, const CReadingsStore* store, bool hidden = false);

    const std::string& GatewayId() const { return gatewayId_; }
    // Names shown beside the ID in the heading; nullptr for none.
    void SetNames(const CGatewayNames* names) { names_ = names; }
    CLatestReadingsModel& Latest() { return latest_; }
    QComboBox* PlotChoice() const { return plotChoice_; }
    QTableView* Table() const { return table_; }
    // The plotted sensor's first run of points (gaps split it into runs).
    QLineSeries* PlotSeries() const { return series_; }
    // Every run drawn now, the first one first.
    std::vector<QLineSeries*> PlotRunSeries() const;
    // The time the plot spans ("10 min", "1 h", "24 h", "All kept").
    QComboBox* SpanChoice() const { return spanChoice_; }
    QLabel* Title() const { return title_; }

    // The plot's colours from the palette: its ground the table's, its text
    // and lines the text colour's, at least 4.5:1 (3:1 for the line drawn).
    void FollowPalette();
    QChart* Chart() const { return chart_; }

  protected:
    void changeEvent(QEvent* e) override;

  private:
    void ShowPlot(const GatewayReadings* g);

    std::string gatewayId_;
    const CGatewayNames* names_ = nullptr;
    const CReadingsStore* store_ = nullptr;
    CLatestReadingsModel latest_;
    QLabel* title_;
    QTableView* table_;
    QComboBox* plotChoice_;
    QComboBox* spanChoice_;
    std::vector<QLineSeries*> moreRuns_;  // the runs after the first, while drawn
    QChart* chart_;
    QChartView* chartView_;
    QLineSeries* series_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* valueAxis_;
};

}  // namespace stowline
