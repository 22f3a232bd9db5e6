#pragma once
// The "Events" page: what the program tells on stderr about connections,
// file errors and the broker, with the time of each, newest first, narrowed
// by part of a gateway ID and by kind. Redrawn while shown when there is news.
#include <QWidget>
#include <cstdint>
#include <string>

#include "window_rules/event_log.h"
#include "window_rules/gateway_names.h"
#include "window_rules/page_refresh.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

namespace stowline {

class CEventsPage : public QWidget, private IPageRefreshView {
  public:
    enum Column { kTimeColumn, kKindColumn, kGatewayColumn, kEventColumn, kColumnCount };
    static constexpr int kRefreshMs = 500;

    // names: shown beside the gateway IDs; nullptr for none. Both outlive the page.
    explicit CEventsPage(const CEventLog& log, const CGatewayNames* names = nullptr,
                         QWidget* parent = nullptr);

    QLineEdit* GatewayFilter() const { return gatewayFilter_; }
    QComboBox* KindFilter() const { return kindFilter_; }
    QTableWidget* List() const { return list_; }
    QLabel* CountLine() const { return countLine_; }
    // Draws the list now when the log or the filter changed.
    void Refresh() override;

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    void StartRefreshTimer(int ms) override;
    void StopRefreshTimer() override;
    void FillKinds();
    EventFilter Filter() const;
    QString GatewayText(const std::string& id) const;

    const CEventLog& log_;
    const CGatewayNames* names_;
    QLineEdit* gatewayFilter_;
    QComboBox* kindFilter_;
    QLabel* countLine_;
    QTableWidget* list_;
    QTimer* timer_;
    CRefreshWhileShown refresh_{*this, kRefreshMs};
    std::uint64_t drawnGeneration_ = ~std::uint64_t{0};
    bool filterChanged_ = true;
};

}  // namespace stowline
