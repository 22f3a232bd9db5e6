#pragma once
// How the Gateways page shows its table, in both windows: which rows pass the
// filter and the state choice, in which order, and what Copy and Export give
// of the rows shown.
#include <string>
#include <string_view>
#include <vector>

#include "window_rules/gateway_names.h"
#include "window_rules/gateways_table.h"

namespace stowline {

class CGatewaysView {
  public:
    // The Filter box's text (Latin-1), without the white space around it.
    void SetFilter(std::string_view boxText);
    void SetShow(CGatewaysTable::Show show) { show_ = show; }
    void SortBy(int column, bool descending);
    // A click on a column's heading: that column again turns the order round,
    // another one sorts by it ascending.
    void ClickHeading(int column);

    const std::string& Filter() const { return filter_; }
    CGatewaysTable::Show Show() const { return show_; }
    int SortColumn() const { return sortColumn_; }
    bool Descending() const { return descending_; }

    bool Passes(const CGatewaysTable& table, int row) const;
    // Row a goes before row b; rows that compare equal keep the table's order.
    bool Before(const CGatewaysTable& table, int a, int b) const;
    // The table's rows that pass, in the order shown.
    std::vector<int> ShownRows(const CGatewaysTable& table) const;

  private:
    std::string filter_;
    CGatewaysTable::Show show_ = CGatewaysTable::kShowAll;
    int sortColumn_ = CGatewaysTable::kGateway;
    bool descending_ = false;
};

// What Copy gives of those table rows: a line per row, its cells separated
// by tabs (Latin-1, as the cells), the instants as times (ExportText). With
// names: UTF-8 (the cells converted from Latin-1), and a Name column after
// the gateway when any gateway has a name.
std::string RowsAsTabText(const CGatewaysTable& table, const std::vector<int>& rows,
                          const CGatewayNames* names = nullptr);
// What Export writes of them: RFC 4180 CSV in UTF-8, the column headings
// first, CRLF line ends, the instants as times (ExportText); with names that
// name any gateway, a Name column after the gateway.
std::string RowsAsCsv(const CGatewaysTable& table, const std::vector<int>& rows,
                      const CGatewayNames* names = nullptr);
inline constexpr const char* kExportFileName = "gateways.csv";

}  // namespace stowline
