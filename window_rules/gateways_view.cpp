#include "window_rules/gateways_view.h"

#include <algorithm>
#include <numeric>

#include "platform/text_codec.h"
#include "recording/csv_field.h"

namespace stowline {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void CGatewaysView::SetFilter(std::string_view boxText) {
    while (!boxText.empty() && IsSpace(boxText.front())) {
        boxText.remove_prefix(1);
    }
    while (!boxText.empty() && IsSpace(boxText.back())) {
        boxText.remove_suffix(1);
    }
    filter_.assign(boxText);
}

void CGatewaysView::SortBy(int column, bool descending) {
    if (column >= 0 && column < CGatewaysTable::kColumnCount) {
        sortColumn_ = column;
        descending_ = descending;
    }
}

void CGatewaysView::ClickHeading(int column) {
    SortBy(column, column == sortColumn_ ? !descending_ : false);
}

bool CGatewaysView::Passes(const CGatewaysTable& table, int row) const {
    return table.Matches(row, filter_, show_);
}

bool CGatewaysView::Before(const CGatewaysTable& table, int a, int b) const {
    const int c = table.Compare(a, b, sortColumn_);
    return descending_ ? c > 0 : c < 0;
}

std::vector<int> CGatewaysView::ShownRows(const CGatewaysTable& table) const {
    std::vector<int> rows(static_cast<std::size_t>(table.RowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [&](int row) { return !Passes(table, row); }),
        rows.end());
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return Before(table, a, b); });
    return rows;
}

std::string RowsAsTabText(const CGatewaysTable& table, const std::vector<int>& rows) {
    std::string out;
    for (int row : rows) {
        for (int c = 0; c < CGatewaysTable::kExportColumnCount; ++c) {
            out += table.ExportText(row, c);
            out.push_back(c + 1 < CGatewaysTable::kExportColumnCount ? '\t' : '\n');
        }
    }
    return out;
}

std::string RowsAsCsv(const CGatewaysTable& table, const std::vector<int>& rows) {
    std::string out;
    auto line = [&](auto cell) {
        for (int c = 0; c < CGatewaysTable::kExportColumnCount; ++c) {
            if (c > 0) {
                out.push_back(',');
            }
            AppendCsvField(out, cell(c));
        }
        out += "\r\n";
    };
    line([](int c) { return std::string(CGatewaysTable::ExportHeader(c)); });
    for (int row : rows) {
        // Gateway IDs are frame bytes, one character each.
        line([&](int c) { return platform::Latin1ToUtf8(table.ExportText(row, c)); });
    }
    return out;
}

}  // namespace stowline
