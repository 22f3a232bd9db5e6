#include "window_rules/gateways_table.h"

#include <cstdint>
#include <cstdio>

#include "net/gateway_server.h"
#include "recording/bnt_time.h"

namespace stowline {

namespace {

const char* const kHeaders[CGatewaysTable::kColumnCount] = {
    "Gateway",  "Address",   "Connected",  "Frames",     "Bad sum",
    "Readings", "File err.", "Last frame", "Time-synced"};

const char* const kWidest[CGatewaysTable::kColumnCount] = {"RTU00000",
                                                           "255.255.255.255:65535",
                                                           "last seen 59 min ago",
                                                           "9999999",
                                                           "9999",
                                                           "9999999",
                                                           "9999",
                                                           "59 min ago",
                                                           "no free label"};

// A departed row sorts after every open one by connection age.
constexpr std::int64_t kDepartedSortOffset = std::int64_t{1} << 40;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContainsAnyCase(const std::string& text, const std::string& part) {
    if (part.empty()) {
        return true;
    }
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < part.size() && Lower(text[i + k]) == Lower(part[k])) {
            ++k;
        }
        if (k == part.size()) {
            return true;
        }
    }
    return false;
}

// Dotted IPv4 as one number, then the port.
std::uint64_t AddressKey(const ConnectionStats& s) {
    std::uint64_t key = 0, part = 0;
    for (char c : s.peerAddress + ".") {
        if (c == '.') {
            key = key * 256 + part;
            part = 0;
        } else if (c >= '0' && c <= '9') {
            part = part * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    return key * 65536 + static_cast<std::uint64_t>(s.peerPort);
}

// Seconds since 1970 as ISO 8601 local time with the offset; "" for an
// instant the time texts cannot convert.
std::string IsoTime(std::int64_t seconds) {
    constexpr std::int64_t kMsPerSecond = 1000;
    if (seconds <= 0 || seconds > INT64_MAX / kMsPerSecond) {
        return {};
    }
    return Iso8601Millis(seconds * kMsPerSecond);
}

}  // namespace

std::string AgeText(std::int64_t seconds) {
    if (seconds < 0) {
        return "now";
    }
    if (seconds < 120) {
        return std::to_string(seconds) + " s ago";
    }
    if (seconds < 120 * 60) {
        return std::to_string(seconds / 60) + " min ago";
    }
    if (seconds < 48 * 3600) {
        return std::to_string(seconds / 3600) + " h ago";
    }
    return std::to_string(seconds / 86400) + " d ago";
}

const char* CGatewaysTable::ExportHeader(int column) {
    return column == kLeftColumn ? "Left" : Header(column);
}

std::string CGatewaysTable::ExportText(int row, int column) const {
    if (row < 0 || row >= RowCount()) {
        return {};
    }
    const ConnectionStats& s = Row(row).stats;
    switch (column) {
        case kConnected:
            return IsoTime(s.connectedSince);
        case kLastFrame:
            return s.lastValidFrame == 0 ? "never" : IsoTime(s.lastValidFrame);
        case kLeftColumn:
            return Departed(row) ? IsoTime(lastSeen_[static_cast<std::size_t>(row)]) : "";
        default:
            return CellText(row, column);
    }
}

const char* CGatewaysTable::Header(int column) {
    return column >= 0 && column < kColumnCount ? kHeaders[column] : "";
}

const char* CGatewaysTable::WidestText(int column) {
    return column >= 0 && column < kColumnCount ? kWidest[column] : "";
}

bool CGatewaysTable::RightAligned(int column) {
    return column >= kFrames && column <= kFileErrors;
}

void CGatewaysTable::SetConnections(std::vector<OpenConnection> rows, std::int64_t now,
                                    int staleMinutes, std::vector<DepartedGateway> departed) {
    rows_ = std::move(rows);
    lastSeen_.assign(rows_.size(), 0);
    for (DepartedGateway& d : departed) {
        rows_.push_back(OpenConnection{0, std::move(d.gatewayId), d.stats});
        lastSeen_.push_back(d.lastSeen);
    }
    now_ = now;
    staleMinutes_ = staleMinutes;
}

bool CGatewaysTable::SameRowsAs(const std::vector<OpenConnection>& rows,
                                const std::vector<DepartedGateway>& departed) const {
    if (rows.size() + departed.size() != rows_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].connectionId != rows_[i].connectionId) {
            return false;
        }
    }
    for (std::size_t i = 0; i < departed.size(); ++i) {
        const OpenConnection& r = rows_[rows.size() + i];
        if (r.connectionId != 0 || r.gatewayId != departed[i].gatewayId) {
            return false;
        }
    }
    return true;
}

bool CGatewaysTable::Departed(int row) const {
    return row >= 0 && row < RowCount() && lastSeen_[static_cast<std::size_t>(row)] != 0;
}

CGatewaysTable::State CGatewaysTable::RowState(int row) const {
    return Departed(row) ? State::kDeparted : Stale(row) ? State::kSilent : State::kConnected;
}

const char* CGatewaysTable::DepartedToolTip() {
    return "Disconnected: the figures of its last connection";
}

std::string CGatewaysTable::WithAttention(const std::string& text, const std::string& attention) {
    return attention.empty() ? text : text + " (" + attention + ")";
}

CGatewaysTable::Titles CGatewaysTable::TitlesWithAttention(CGatewayServer& server, std::int64_t now,
                                                           int staleMinutes,
                                                           const std::string& first,
                                                           const CFileErrorCount* fileErrors) {
    const int silent = CountSilent(server.OpenConnections(), now, staleMinutes);
    const std::uint64_t errors = server.Totals().fileErrors;
    std::string attention =
        AttentionText(silent, fileErrors != nullptr ? fileErrors->Shown(errors) : errors);
    if (!first.empty()) {
        attention = attention.empty() ? first : first + ", " + attention;
    }
    return {WithAttention(kWindowTitle, attention), WithAttention(kGatewaysTabText, attention)};
}

bool CGatewaysTable::Matches(int row, const std::string& text, Show show) const {
    const State state = RowState(row);
    const bool shown = show == kShowAll || (show == kShowConnected && state != State::kDeparted) ||
                       (show == kShowSilent && state == State::kSilent) ||
                       (show == kShowDeparted && state == State::kDeparted);
    return shown && (ContainsAnyCase(CellText(row, kGateway), text) ||
                     ContainsAnyCase(CellText(row, kAddress), text));
}

int CGatewaysTable::CountSilent(const std::vector<OpenConnection>& rows, std::int64_t now,
                                int staleMinutes) {
    int n = 0;
    for (const OpenConnection& c : rows) {
        n += IsSilent(c.stats, now, staleMinutes) ? 1 : 0;
    }
    return n;
}

std::string CGatewaysTable::AttentionText(int silent, std::uint64_t fileErrors) {
    std::string text;
    if (silent > 0) {
        text = std::to_string(silent) + " silent";
    }
    if (fileErrors > 0) {
        text += (text.empty() ? "" : ", ") + std::to_string(fileErrors) +
                (fileErrors == 1 ? " file error" : " file errors");
    }
    return text;
}

bool CGatewaysTable::Stale(int row) const {
    return row >= 0 && row < RowCount() && !Departed(row) &&
           IsSilent(Row(row).stats, now_, staleMinutes_);
}

int CGatewaysTable::StaleCount() const {
    int n = 0;
    for (int row = 0; row < RowCount(); ++row) {
        n += Stale(row) ? 1 : 0;
    }
    return n;
}

std::string CGatewaysTable::StaleToolTip() const {
    return "No valid frame for more than " + std::to_string(staleMinutes_) +
           " minutes (StaleMinutes)";
}

std::string CGatewaysTable::CellText(int row, int column) const {
    if (row < 0 || row >= RowCount()) {
        return {};
    }
    const OpenConnection& c = Row(row);
    const ConnectionStats& s = c.stats;
    switch (column) {
        case kGateway:
            return c.gatewayId;
        case kAddress:
            return s.peerAddress + ":" + std::to_string(s.peerPort);
        case kConnected:
            if (Departed(row)) {
                return "last seen " + AgeText(now_ - lastSeen_[static_cast<std::size_t>(row)]);
            }
            return AgeText(now_ - s.connectedSince);
        case kFrames:
            return std::to_string(s.frames);
        case kBadFrames:
            return std::to_string(s.badFrames);
        case kReadings:
            return std::to_string(s.readings);
        case kFileErrors:
            return std::to_string(s.fileErrors);
        case kLastFrame:
            return s.lastValidFrame == 0 ? "never" : AgeText(now_ - s.lastValidFrame);
        case kTimeSync:
            return TimeSyncText(s.timeSync);
        default:
            return {};
    }
}

CGatewaysTable::SortKey CGatewaysTable::SortKeyOf(int row, int column) const {
    if (row < 0 || row >= RowCount()) {
        return std::string();
    }
    const ConnectionStats& s = Row(row).stats;
    switch (column) {
        case kAddress:
            return AddressKey(s);
        case kConnected:
            if (Departed(row)) {
                return -lastSeen_[static_cast<std::size_t>(row)] + kDepartedSortOffset;
            }
            return -s.connectedSince;  // the longest connected first
        case kFrames:
            return s.frames;
        case kBadFrames:
            return s.badFrames;
        case kReadings:
            return s.readings;
        case kFileErrors:
            return s.fileErrors;
        case kLastFrame:
            return s.lastValidFrame;
        default:
            return CellText(row, column);
    }
}

int CGatewaysTable::Compare(int a, int b, int column) const {
    const SortKey ka = SortKeyOf(a, column), kb = SortKeyOf(b, column);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

std::string CGatewaysTable::TotalsText(CGatewayServer& server, int staleMinutes, int staleCount,
                                       const CFileErrorCount* fileErrors) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.1f", server.FramesPerSecond());
    const int port = server.ListeningPort();
    const int slots = server.SlotCount();
    const std::uint64_t errors = fileErrors != nullptr
                                     ? fileErrors->Shown(server.Totals().fileErrors)
                                     : server.Totals().fileErrors;
    std::string text = "Connections " + std::to_string(server.ActiveCount()) + "/" +
                       std::to_string(slots) + (server.ActiveCount() >= slots ? " (full)" : "") +
                       "    Frames/s (10 s) " + fps + "    Readings today " +
                       std::to_string(server.ReadingsToday()) + "    File errors " +
                       std::to_string(errors) + "    Unframed bytes " +
                       std::to_string(server.Totals().unframedBytes) + "    Port " +
                       (port != 0 ? std::to_string(port) : "not listening");
    if (server.Totals().oversizedFrames != 0) {
        // Said only once there are some: a gateway that needs setting up.
        text += "    Frames too long " + std::to_string(server.Totals().oversizedFrames);
    }
    if (staleMinutes > 0) {
        text +=
            "    Silent > " + std::to_string(staleMinutes) + " min: " + std::to_string(staleCount);
    }
    return text;
}

}  // namespace stowline
