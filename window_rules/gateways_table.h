#pragma once
// The "Gateways" page's table as both windows show it: the columns, what each
// cell says, how a column sorts, which gateways are marked silent, the line
// of totals, and when the page is refreshed.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "net/connection_stats.h"
#include "window_rules/notices.h"

namespace stowline {

class CGatewayServer;

// "12 s ago", "5 min ago", "3 h ago", "2 d ago"; "now" for a future instant.
std::string AgeText(std::int64_t seconds);

class CGatewaysTable {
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
    // Refreshed this often while shown, at once when shown, never while hidden.
    static constexpr int kRefreshMs = 500;

    static const char* Header(int column);
    // The widest text a column shows in practice, to size it once.
    static const char* WidestText(int column);
    static bool RightAligned(int column);
    // Numbers and instants sort as numbers (the ages shown would sort by text),
    // the gateway ID and the time sync by their text.
    using SortKey = std::variant<std::int64_t, std::uint64_t, std::string>;

    // What a row is, and what the page's state choice shows.
    enum class State { kConnected, kSilent, kDeparted };
    enum Show { kShowAll, kShowConnected, kShowSilent, kShowDeparted };

    // staleMinutes 0: nothing is marked. The gateways that have left follow
    // the open connections, as rows of their last connection (id 0).
    void SetConnections(std::vector<OpenConnection> rows, std::int64_t now, int staleMinutes,
                        std::vector<DepartedGateway> departed = {});
    // true when rows are the connections of the table in the same order (only
    // their figures may differ): the window then updates its cells in place.
    bool SameRowsAs(const std::vector<OpenConnection>& rows,
                    const std::vector<DepartedGateway>& departed = {}) const;
    int RowCount() const { return static_cast<int>(rows_.size()); }
    const OpenConnection& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }

    // Silent for longer than StaleMinutes: no valid frame since then (or since
    // the connect, for one that has sent none). Only open connections are.
    bool Stale(int row) const;
    int StaleCount() const;
    std::string StaleToolTip() const;
    bool Departed(int row) const;
    State RowState(int row) const;
    static const char* DepartedToolTip();
    // The row passes the filter: text found in its ID or address (ASCII
    // letters in any case; empty: any), and its state among those shown.
    bool Matches(int row, const std::string& text, Show show) const;

    // The silent ones among open connections, for the window's title.
    static int CountSilent(const std::vector<OpenConnection>& rows, std::int64_t now,
                           int staleMinutes);
    // "3 silent, 1 file error" for the title and the Gateways tab; "" while
    // there is neither.
    static std::string AttentionText(int silent, std::uint64_t fileErrors);
    // A title or tab text with the attention text after it: "Stowline (3 silent)".
    static std::string WithAttention(const std::string& text, const std::string& attention);
    // The window's title and the Gateways tab's text with the server's counts.
    struct Titles {
        std::string window, gatewaysTab;
    };
    // first: said ahead of the counts ("cannot listen on port 502"); the
    // file errors since they were last acknowledged.
    static Titles TitlesWithAttention(CGatewayServer& server, std::int64_t now, int staleMinutes,
                                      const std::string& first = {},
                                      const CFileErrorCount* fileErrors = nullptr);
    static constexpr const char* kWindowTitle = "Stowline";
    static constexpr const char* kGatewaysTabText = "Gateways";
    // How often the windows look at the counts.
    static constexpr int kAttentionMs = 1000;

    // A cell's text: frame bytes as Latin-1 in the gateway column, ASCII elsewhere.
    std::string CellText(int row, int column) const;
    // What Copy and Export give: the screen's ages ("5 min ago", stale once
    // pasted) as local ISO 8601 times with the offset, and one more column,
    // when a departed gateway left (empty while connected).
    static constexpr int kLeftColumn = kColumnCount;
    static constexpr int kExportColumnCount = kColumnCount + 1;
    static const char* ExportHeader(int column);
    std::string ExportText(int row, int column) const;
    SortKey SortKeyOf(int row, int column) const;
    // <0, 0, >0 as row a sorts before, with or after row b by that column.
    int Compare(int a, int b, int column) const;

    // The line above the table; the connections say "full" while every slot
    // is in use, the file errors count since the last acknowledgement.
    static std::string TotalsText(CGatewayServer& server, int staleMinutes, int staleCount,
                                  const CFileErrorCount* fileErrors = nullptr);

  private:
    std::vector<OpenConnection> rows_;
    std::vector<std::int64_t> lastSeen_;  // per row: when it left; 0 while open
    std::int64_t now_ = 0;
    int staleMinutes_ = 0;
};

}  // namespace stowline
