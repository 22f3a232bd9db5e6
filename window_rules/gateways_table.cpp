#include "window_rules/gateways_table.h"

#include <cstdio>

#include "net/gateway_server.h"

namespace stowline {

namespace {

const char* const kHeaders[CGatewaysTable::kColumnCount] = {
    "Gateway",  "Address",   "Connected",  "Frames",     "Bad sum",
    "Readings", "File err.", "Last frame", "Time-synced"};

const char* const kWidest[CGatewaysTable::kColumnCount] = {
    "RTU00000",   "255.255.255.255:65535", "59 min ago", "9999999", "9999", "9999999", "9999",
    "59 min ago", "no free label"};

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
                                    int staleMinutes) {
    rows_ = std::move(rows);
    now_ = now;
    staleMinutes_ = staleMinutes;
}

bool CGatewaysTable::SameRowsAs(const std::vector<OpenConnection>& rows) const {
    if (rows.size() != rows_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].connectionId != rows_[i].connectionId) {
            return false;
        }
    }
    return true;
}

bool CGatewaysTable::Stale(int row) const {
    if (staleMinutes_ <= 0 || row < 0 || row >= RowCount()) {
        return false;
    }
    const ConnectionStats& s = Row(row).stats;
    const std::int64_t since = s.lastValidFrame != 0 ? s.lastValidFrame : s.connectedSince;
    return now_ - since > static_cast<std::int64_t>(staleMinutes_) * 60;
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

std::string CGatewaysTable::TotalsText(CGatewayServer& server, int staleMinutes, int staleCount) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.1f", server.FramesPerSecond());
    const int port = server.ListeningPort();
    std::string text = "Connections " + std::to_string(server.ActiveCount()) + "/" +
                       std::to_string(CGatewayServer::kTableSize - 1) + "    Frames/s (10 s) " +
                       fps + "    Readings today " + std::to_string(server.ReadingsToday()) +
                       "    File errors " + std::to_string(server.Totals().fileErrors) +
                       "    Port " + (port != 0 ? std::to_string(port) : "not listening");
    if (staleMinutes > 0) {
        text +=
            "    Silent > " + std::to_string(staleMinutes) + " min: " + std::to_string(staleCount);
    }
    return text;
}

}  // namespace stowline
