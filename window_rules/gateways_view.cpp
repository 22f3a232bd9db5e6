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

namespace {

bool HasNames(const CGatewayNames* names) {
    return names != nullptr && !names->Empty();
}

// The row's cells as exported, the name after the gateway where names are given.
template <typename Cell>
void ExportRow(const CGatewaysTable& table, int row, const CGatewayNames* names, Cell&& cell) {
    for (int c = 0; c < CGatewaysTable::kExportColumnCount; ++c) {
        cell(table.ExportText(row, c));
        if (c == CGatewaysTable::kGateway && HasNames(names)) {
            cell(names->NameOf(table.ExportText(row, c)));
        }
    }
}

}  // namespace

std::string RowsAsTabText(const CGatewaysTable& table, const std::vector<int>& rows,
                          const CGatewayNames* names) {
    std::string out;
    for (int row : rows) {
        bool first = true;
        int c = 0;
        ExportRow(table, row, names, [&](const std::string& text) {
            if (!first) {
                out.push_back('\t');
            }
            first = false;
            // A name is UTF-8 already; the table's cells are Latin-1.
            const bool isName = HasNames(names) && c == CGatewaysTable::kGateway + 1;
            out += names == nullptr || isName ? text : platform::Latin1ToUtf8(text);
            ++c;
        });
        out.push_back('\n');
    }
    return out;
}

std::string RowsAsCsv(const CGatewaysTable& table, const std::vector<int>& rows,
                      const CGatewayNames* names) {
    std::string out;
    auto field = [&](bool first, const std::string& text) {
        if (!first) {
            out.push_back(',');
        }
        AppendCsvField(out, text);
    };
    for (int c = 0; c < CGatewaysTable::kExportColumnCount; ++c) {
        field(c == 0, CGatewaysTable::ExportHeader(c));
        if (c == CGatewaysTable::kGateway && HasNames(names)) {
            field(false, "Name");
        }
    }
    out += "\r\n";
    for (int row : rows) {
        int c = 0;
        ExportRow(table, row, names, [&](const std::string& text) {
            // Gateway IDs are frame bytes, one character each; a name is UTF-8.
            const bool isName = HasNames(names) && c == CGatewaysTable::kGateway + 1;
            field(c == 0, isName ? text : platform::Latin1ToUtf8(text));
            ++c;
        });
        out += "\r\n";
    }
    return out;
}

}  // namespace stowline
