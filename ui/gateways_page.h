#pragma once
// The "Gateways" page: every open connection in a sortable table (gateway,
// address, connected since, frames, bad checksums, readings, file errors,
// last valid frame, time sync), a gateway silent for longer than StaleMinutes
// marked, and a line of totals. Refreshed twice a second while shown, not at
// all while hidden.
#include <QAbstractTableModel>
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "net/connection_stats.h"
#include "window_rules/colours.h"
#include "window_rules/gateways_table.h"
#include "window_rules/page_refresh.h"

class QLabel;
class QSortFilterProxyModel;
class QTableView;
class QTimer;

namespace stowline {

class CGatewayServer;

// The table's rules (window_rules/gateways_table.h) as a Qt model.

class CGatewaysModel : public QAbstractTableModel {
  public:
    using enum CGatewaysTable::Column;
    // Numbers and instants to sort by (the shown ages sort by text otherwise).
    static constexpr int kSortRole = Qt::UserRole;

    // staleMinutes 0: nothing is marked.
    void SetConnections(std::vector<OpenConnection> rows, std::int64_t now, int staleMinutes);
    bool Stale(int row) const { return table_.Stale(row); }
    int StaleCount() const { return table_.StaleCount(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    CGatewaysTable table_;
};

class CGatewaysPage : public QWidget, private IPageRefreshView {
  public:
    CGatewaysPage(CGatewayServer& server, int staleMinutes);

    // Takes the server's figures now.
    void Refresh() override;
    CGatewaysModel& Model() { return model_; }
    QTableView* View() const { return view_; }
    QString TotalsText() const;
    bool Refreshing() const;

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    // IPageRefreshView
    void StartRefreshTimer(int ms) override;
    void StopRefreshTimer() override;
    void FitColumns();

    CGatewayServer& server_;
    int staleMinutes_;
    CGatewaysModel model_;
    QSortFilterProxyModel* sorted_;
    QTableView* view_;
    QLabel* totals_;
    QTimer* timer_;
    CRefreshWhileShown refresh_{*this, CGatewaysTable::kRefreshMs};
    bool fitted_ = false;
    QFont fittedFont_;  // the column widths were made for it
};

}  // namespace stowline
