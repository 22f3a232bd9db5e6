#pragma once
// The "Gateways" page: every open connection, and the gateways that have
// left (greyed, with when they were last seen), in a sortable table (gateway,
// address, connected since, frames, bad checksums, readings, file errors,
// last valid frame, time sync); a gateway silent for longer than StaleMinutes
// marked; a line of totals; a filter by ID or address and by state; and a
// pane with the chosen gateway's latest readings and a plot of one sensor.
// Refreshed twice a second while shown, not at all while hidden.
#include <QAbstractTableModel>
#include <QFont>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/connection_stats.h"
#include "window_rules/colours.h"
#include "window_rules/gateway_names.h"
#include "window_rules/gateways_table.h"
#include "window_rules/gateways_view.h"
#include "window_rules/page_refresh.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace stowline {

class CGatewayServer;
class CReadingsPane;
class CReadingsStore;

// The table's rules (window_rules/gateways_table.h) as a Qt model.

class CGatewaysModel : public QAbstractTableModel {
  public:
    using enum CGatewaysTable::Column;
    using State = CGatewaysTable::State;
    // Numbers and instants to sort by (the shown ages sort by text otherwise).
    static constexpr int kSortRole = Qt::UserRole;
    // A row of a gateway that has left: true.
    static constexpr int kDepartedRole = Qt::UserRole + 1;

    // staleMinutes 0: nothing is marked.
    void SetConnections(std::vector<OpenConnection> rows, std::int64_t now, int staleMinutes,
                        std::vector<DepartedGateway> departed = {});
    bool Stale(int row) const { return table_.Stale(row); }
    int StaleCount() const { return table_.StaleCount(); }
    State RowState(int row) const { return table_.RowState(row); }
    const CGatewaysTable& Table() const { return table_; }
    // The widest gateway ID shown (with its name), in the font's metrics.
    int WidestId(const QFontMetrics& fm) const;
    // Names shown beside the IDs; nullptr for none. Outlives the model.
    void SetNames(const CGatewayNames* names) { names_ = names; }
    // The Gateway cell: the ID (Latin-1) and its name (UTF-8).
    QString GatewayText(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    CGatewaysTable table_;
    const CGatewayNames* names_ = nullptr;
};

// The table's filter and order (window_rules/gateways_view.h) for the view.
class CGatewaysFilter : public QSortFilterProxyModel {
  public:
    void SetText(const QString& text);
    void SetShow(CGatewaysTable::Show show);
    // The table rows of the view's rows.
    std::vector<int> TableRows(std::vector<int> viewRows) const;

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    const CGatewaysTable* Table() const;
    CGatewaysView rules_;
};

class CGatewaysPage : public QWidget, private IPageRefreshView {
  public:
    CGatewaysPage(CGatewayServer& server, int staleMinutes,
                  const CReadingsStore* readings = nullptr);

    // Takes the server's figures now.
    void Refresh() override;
    CGatewaysModel& Model() { return model_; }
    QTableView* View() const { return view_; }
    QLineEdit* FilterBox() const { return filterBox_; }
    QComboBox* ShowChoice() const { return showChoice_; }
    QComboBox* SortChoice() const { return sortChoice_; }
    CReadingsPane* Readings() const { return readings_; }
    const std::string& ChosenGateway() const { return chosenId_; }
    QString TotalsText() const;
    bool Refreshing() const;
    // The file errors the window counts, and what acknowledging them does
    // (the "Clear file errors" button shows while there are some).
    void SetFileErrorCount(const CFileErrorCount* count, std::function<void()> acknowledge);
    // Gateway names beside the IDs in the table, the readings pane, Copy and
    // Export; nullptr for none. Outlives the page.
    void SetNames(const CGatewayNames* names);
    QPushButton* AcknowledgeButton() const { return acknowledge_; }
    // A state shown below the totals line (the broker output's); "" shows nothing.
    void SetOutputStatus(std::function<std::string()> status) { outputStatus_ = std::move(status); }

    // The rows as shown (filter and order): the chosen ones as tab-separated
    // lines (what Ctrl+C copies), all of them as RFC 4180 CSV with a heading.
    QString SelectedRowsText() const;
    std::string TableCsv() const;
    // Writes TableCsv to the file; false with the reason when it cannot.
    bool ExportCsv(const QString& path, QString* error) const;

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    // IPageRefreshView
    void StartRefreshTimer(int ms) override;
    void StopRefreshTimer() override;
    void FitColumns();
    // The filter's hint at least 4.5:1 on its box (a dark palette's was 1.1:1).
    void FitHintContrast();
    void OnExportClicked();
    void OnSortChosen();
    // The pane shows the chosen gateway: the one of the highlighted row, kept
    // while the filter hides the row or the table is rebuilt.
    void OnSelectionChanged();
    void ShowChosenGateway();
    // The row of the chosen gateway in the table as shown, -1 when hidden.
    int ChosenViewRow() const;
    void SelectChosenRow();

    CGatewayServer& server_;
    int staleMinutes_;
    const CReadingsStore* readingsStore_;
    CGatewaysModel model_;
    const CGatewayNames* names_ = nullptr;
    CGatewaysFilter* sorted_;
    QTableView* view_;
    QLabel* totals_;
    QLineEdit* filterBox_;
    QComboBox* showChoice_;
    QComboBox* sortChoice_;
    QCheckBox* descending_;
    QPushButton* export_;
    QPushButton* acknowledge_;
    const CFileErrorCount* fileErrors_ = nullptr;
    std::function<void()> onAcknowledge_;
    CReadingsPane* readings_;
    QTimer* timer_;
    CRefreshWhileShown refresh_{*this, CGatewaysTable::kRefreshMs};
    std::string chosenId_;
    bool idlessChosen_ = false;  // the row chosen has no gateway ID yet
    bool selectingChosen_ = false;
    bool fitted_ = false;
    QFont fittedFont_;  // the column widths were made for it
    int idWidth_ = 0;   // the Gateway column's width for the IDs shown so far
    std::function<std::string()> outputStatus_;
};

}  // namespace stowline
