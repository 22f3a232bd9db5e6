#pragma once
// The server's counters: one record per open connection and the totals of the
// run. Kept on every frame, so each update is a few additions.
#include <array>
#include <cstdint>
#include <string>

#include "protocol/interfaces.h"

namespace stowline {

struct ConnectionStats {
    std::string peerAddress;  // dotted IPv4
    int peerPort = 0;
    std::int64_t connectedSince = 0;    // seconds since 1970
    std::uint64_t frames = 0;           // every frame handled, valid or not
    std::uint64_t badFrames = 0;        // of them with a wrong checksum (not recorded)
    std::uint64_t readings = 0;         // reading lines recorded
    std::uint64_t fileErrors = 0;       // frames whose readings could not all be recorded
    std::uint64_t unframedBytes = 0;    // received bytes that made no frame
    std::uint64_t oversizedFrames = 0;  // frames longer than one receive area
    std::int64_t lastValidFrame = 0;    // seconds since 1970; 0: none yet
    TimeSync timeSync = TimeSync::kNotYet;
};

// One open connection as the Gateways page and the metrics show it.
struct OpenConnection {
    int connectionId = 0;
    std::string gatewayId;  // empty until its first frame
    ConnectionStats stats;
};

// One gateway ID over the run: the sums over all its connections so far.
struct GatewaySeries {
    std::string gatewayId;
    std::uint64_t frames = 0;
    std::int64_t lastValidFrame = 0;  // 0: none
    int openConnections = 0;
};

// A gateway whose connections have all closed: its last connection's figures.
struct DepartedGateway {
    std::string gatewayId;
    ConnectionStats stats;      // of the last connection
    std::int64_t lastSeen = 0;  // seconds since 1970: when that connection closed
};

struct ServerTotals {
    std::uint64_t connectionsAccepted = 0;
    // Requests closed at once because every slot was held by a connection that
    // may not be closed for a newcomer.
    std::uint64_t connectionsRefused = 0;
    // Requests closed at once, before any slot was looked at: from an address
    // AllowFrom does not name, or from one at its MaxConnectionsPerAddress.
    std::uint64_t refusedNotAllowed = 0;
    std::uint64_t refusedPerAddress = 0;
    std::uint64_t frames = 0;
    std::uint64_t badFrames = 0;
    std::uint64_t readings = 0;
    std::uint64_t fileErrors = 0;
    std::uint64_t unframedBytes = 0;
    // Connections that ended in a reset (or another failure) instead of the
    // gateway's close, and the bytes received from them that were lost then:
    // unread, or the start of a frame the reset cut.
    std::uint64_t oversizedFrames = 0;
    std::uint64_t connectionsReset = 0;
    std::uint64_t resetLostBytes = 0;
};

// Frames per second over the last ten whole seconds. One bucket more than
// seconds summed: the current second fills its own, never the one of the
// second ten seconds back.
class FrameRate {
  public:
    static constexpr int kSeconds = 10;
    static constexpr int kBuckets = kSeconds + 1;
    void Add(std::int64_t now, std::uint64_t frames) {
        Advance(now);
        buckets_[Index(now)] += frames;
    }
    // The ten seconds before `now` (the current, unfinished one left out).
    double PerSecond(std::int64_t now) {
        Advance(now);
        std::uint64_t sum = 0;
        for (std::int64_t s = now - kSeconds; s < now; ++s) {
            sum += buckets_[Index(s)];
        }
        return static_cast<double>(sum) / kSeconds;
    }

  private:
    static std::size_t Index(std::int64_t s) {
        return static_cast<std::size_t>(((s % kBuckets) + kBuckets) % kBuckets);
    }
    // Empties the buckets of the seconds that have passed since the last call.
    void Advance(std::int64_t now) {
        if (now == last_) {
            return;
        }
        if (now < last_ || now - last_ >= kBuckets) {
            buckets_.fill(0);  // the clock went back, or nothing for all the buckets' seconds
        } else {
            for (std::int64_t s = last_ + 1; s <= now; ++s) {
                buckets_[Index(s)] = 0;
            }
        }
        last_ = now;
    }
    std::array<std::uint64_t, kBuckets> buckets_{};
    std::int64_t last_ = 0;
};

// Silent for longer than staleMinutes: no valid frame since then (or since
// the connect, for one that has sent none). staleMinutes 0: never.
inline bool IsSilent(const ConnectionStats& s, std::int64_t now, int staleMinutes) {
    if (staleMinutes <= 0) {
        return false;
    }
    const std::int64_t since = s.lastValidFrame != 0 ? s.lastValidFrame : s.connectedSince;
    return now - since > static_cast<std::int64_t>(staleMinutes) * 60;
}

// "yes", or why not ("no free label", "link down", "not yet").
const char* TimeSyncText(TimeSync t);

}  // namespace stowline
