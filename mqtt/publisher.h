#pragma once
// The broker output: reads on in the day files behind the recorder and
// publishes their reading lines, the day files being the queue. Per day file
// it keeps the offset up to which the broker has taken every line (PUBACK at
// QoS 1, sent at QoS 0) in a state file replaced whole, so a broker that is
// away, or a restart of the program (kill -9 included), loses nothing: the
// lines after that offset are published again. Runs in the program's event
// loop on libmosquitto's non-blocking socket; a frame's write only notes how
// far its file now goes.
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mqtt/message.h"
#include "mqtt/mqtt_config.h"
#include "platform/event_loop.h"
#include "platform/file_tail.h"
#include "recording/record_sink.h"

struct mosquitto;

namespace stowline::mqtt {

// Messages published and not yet taken by the broker, at most.
inline constexpr int kMaxInFlight = 64;
// Readings in one message when the file no longer tells where a frame ended.
inline constexpr int kMaxReadingsPerMessage = 192;
// Day files kept open for reading at most; one caught up with is closed
// beyond that (a per-sensor day names thousands of files).
inline constexpr int kMaxOpenReadFiles = 128;
// Bytes of a day file read at once.
inline constexpr std::size_t kReadChunkBytes = 64 * 1024;
// Frame ends remembered per file (for the time received); older ones go first.
inline constexpr std::size_t kMaxMarksPerFile = 20000;
inline constexpr int kKeepAliveSeconds = 30;
inline constexpr int kMiscIntervalMs = 1000;
inline constexpr int kConnectTimeoutMs = 15000;
inline constexpr int kFirstRetryMs = 1000;
inline constexpr int kMaxRetryMs = 5000;
// The state file is replaced at most this often while acknowledgements come.
inline constexpr int kStateSaveIntervalMs = 250;
// One turn of publishing stops after this long and goes on at the loop's next
// round, after the gateways' sockets: under a full load of frames it takes a
// small share of the thread, and when the loop is idle it runs turn after turn.
inline constexpr int kPumpSliceMicros = 100;

struct PublisherStatus {
    bool connected = false;
    std::uint64_t published = 0;     // messages the broker took
    std::uint64_t backlogBytes = 0;  // day file bytes not yet taken
    std::string endpoint;            // HOST:PORT
};

class CMqttPublisher : public IReadingsOutput {
  public:
    // `stateFile`: where the offsets are kept (beside the data).
    CMqttPublisher(platform::IEventLoop& loop, MqttConfig config, std::string stateFile);
    ~CMqttPublisher() override;
    CMqttPublisher(const CMqttPublisher&) = delete;
    CMqttPublisher& operator=(const CMqttPublisher&) = delete;

    // Loads the offsets and starts connecting.
    void Start();

    void DayFileWritten(const std::string& path, const std::string& gatewayId, long long begin,
                        long long end) override;

    PublisherStatus Status() const;
    // The three series of the metrics text.
    std::string MetricsText() const override;
    // "MQTT connected, backlog 0 B" or "MQTT not connected, backlog 12.3 kB".
    std::string StatusText() const override;

    // The state file's name for a client ID in a record root (ending in "/").
    static std::string StateFileFor(const std::string& recordRoot, const std::string& clientId);

  private:
    struct Mark {
        long long begin;
        long long end;
        std::int64_t receivedMs;
    };
    struct InFlight {
        int mid;
        long long end;
        bool taken;
    };
    struct TrackedFile {
        std::string path;
        std::string gatewayId;
        long long acked = 0;  // the broker has every line before this
        long long sent = 0;   // published up to here
        long long end = 0;    // the file goes at least this far
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool identityKnown = false;
        bool recheck = false;         // a write did not start where the file was known to end
        platform::ReadOnlyFile file;  // open while it is being read on
        std::deque<Mark> marks;
        std::deque<InFlight> inFlight;
    };
    struct MidRef {
        TrackedFile* file;
    };

    void LoadState();
    void SaveState();
    void ScheduleStateSave();
    void SchedulePump();
    void Pump();
    // Publishes what it may of one file; false when it stops for in-flight room.
    bool PumpFile(TrackedFile& f);
    void Restart(TrackedFile& f, const std::string& why);
    void Forget(TrackedFile& f);
    void CloseRead(TrackedFile& f);

    void Connect();
    void OnConnectStarted(int rc);
    void OnSocket(unsigned ready);
    void UpdateWatch();
    void Lost(const std::string& reason);
    void CloseClient();
    void ScheduleRetry();
    void OnMiscTimer();
    void OnHousekeeping();
    void CheckCaughtUp();

    static void OnConnectCb(struct mosquitto*, void* self, int rc);
    static void OnDisconnectCb(struct mosquitto*, void* self, int rc);
    static void OnPublishCb(struct mosquitto*, void* self, int mid);
    static void OnLogCb(struct mosquitto*, void* self, int level, const char* text);
    void Taken(int mid);

    platform::IEventLoop& loop_;
    MqttConfig config_;
    std::string stateFile_;
    std::string endpoint_;
    std::map<std::string, TrackedFile> files_;
    std::unordered_map<int, MidRef> midToFile_;
    std::string cursor_;  // the file the next pump starts with, for fairness
    struct mosquitto* client_ = nullptr;
    std::future<std::pair<int, int>> connecting_;  // rc and errno of the connect
    platform::IEventLoop::WatchId watch_ = 0;
    unsigned watchedEvents_ = 0;
    platform::IEventLoop::TimerId pumpTimer_ = 0;
    platform::IEventLoop::TimerId miscTimer_ = 0;
    platform::IEventLoop::TimerId retryTimer_ = 0;
    platform::IEventLoop::TimerId connectPollTimer_ = 0;
    platform::IEventLoop::TimerId stateTimer_ = 0;
    platform::IEventLoop::TimerId housekeepingTimer_ = 0;
    std::int64_t connectStartedMs_ = 0;
    std::chrono::steady_clock::time_point pumpStarted_;
    bool sliceOver_ = false;
    int openReadFiles_ = 0;
    int retryMs_ = kFirstRetryMs;
    bool connected_ = false;
    bool closePending_ = false;  // the library said the link is gone, inside a call
    std::string closeReason_;
    std::string lastLostReason_;
    bool behind_ = true;  // "caught up" is said once the backlog is gone after this
    bool stateDirty_ = false;
    std::uint64_t published_ = 0;
    std::string readBuffer_;
    std::string lastLibraryError_;  // the library's last error line, for a lost link's reason
    std::string lastStateError_;
    bool publishing_ = false;      // inside mosquitto_publish
    std::vector<int> takenEarly_;  // QoS 0: sent before the call returned its mid
    CPayloadBuilder builder_;
};

// The publisher for the settings, or nullptr when MqttHost is empty or the
// settings are refused (said on stderr: the recording goes on without it).
std::unique_ptr<CMqttPublisher> StartPublisher(platform::IEventLoop& loop,
                                               const StartupSettings& settings,
                                               const std::string& settingsFile);

}  // namespace stowline::mqtt
