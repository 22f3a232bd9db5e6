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

class QLabel;
class QSortFilterProxyModel;
class QTableView;
class QTimer;

namespace stowline {

class CGatewayServer;

// "12 s ago", "5 min ago", "3 h ago", "2 d ago"; "now" for a future instant.
QString AgeText(std::int64_t seconds);

class CGatewaysModel : public QAbstractTableModel {
  public:
    enum Column {
        kGateway,
        kAddress,
        kConnected,
        kFrames,
        kBadFrames,
        kReadings,
        kFileErrors,
        kLastFrame,
        kTimeSync,
        kColumnCount
    };
    // Numbers and instants to sort by (the shown ages sort by text otherwise).
    static constexpr int kSortRole = Qt::UserRole;

    // staleMinutes 0: nothing is marked.
    void SetConnections(std::vector<OpenConnection> rows, std::int64_t now, int staleMinutes);
    // Silent for longer than StaleMinutes: no valid frame since then (or since
    // the connect, for one that has sent none).
    bool Stale(int row) const;
    int StaleCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    std::vector<OpenConnection> rows_;
    std::int64_t now_ = 0;
    int staleMinutes_ = 0;
};

class CGatewaysPage : public QWidget {
  public:
    static constexpr int kRefreshMs = 500;

    CGatewaysPage(CGatewayServer& server, int staleMinutes);

    // Takes the server's figures now.
    void Refresh();
    CGatewaysModel& Model() { return model_; }
    QTableView* View() const { return view_; }
    QString TotalsText() const;
    bool Refreshing() const;

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    void FitColumns();

    CGatewayServer& server_;
    int staleMinutes_;
    CGatewaysModel model_;
    QSortFilterProxyModel* sorted_;
    QTableView* view_;
    QLabel* totals_;
    QTimer* timer_;
    bool fitted_ = false;
    QFont fittedFont_;  // the column widths were made for it
};

}  // namespace stowline
