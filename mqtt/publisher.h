#pragma once
// The broker output: reads on in the day files behind the recorder and
// publishes their reading lines, the day files being the queue. Per day file
// it keeps the offset up to which the broker has taken every line (PUBACK at
// QoS 1, sent at QoS 0) in a state file replaced whole, so a broker that is
// away, or a restart of the program (kill -9 included), loses nothing: the
// lines after that offset are published again. Runs on a thread of its own
// (its own poll loop, libmosquitto's non-blocking socket, the file reads and
// the state file), below the gateways' thread in priority; a frame's write
// only hands over how far its file now goes, under a short lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mqtt/message.h"
#include "mqtt/mqtt_config.h"
#include "platform/file_tail.h"
#include "platform/poll_event_loop.h"
#include "recording/record_sink.h"

struct mosquitto;
struct ssl_ctx_st;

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
// round, after the broker's socket and the writes handed over.
inline constexpr int kPumpSliceMicros = 1000;
// While writes keep coming, the thread takes them this often instead of being
// woken for each: a frame's hand-over is then a lock and a copy, no system call.
inline constexpr int kTakeIntervalMs = 2;
// Writes waiting to be taken (32 bytes each), at most: when the thread gets
// little time under a full load, a file's writes beyond that are merged into
// one (their frames' ends and times are lost, as past kMaxMarksPerFile).
inline constexpr std::size_t kMaxWaitingWrites = 262144;
// Paths the frame side has numbered, at most; all forgotten at once beyond
// that (the next write of each then waits for the state file again).
inline constexpr std::size_t kMaxKnownPaths = 65536;
// A day file that cannot be opened or read is tried again this often; it
// holds up no other file meanwhile.
inline constexpr int kUnreadableRetryMs = 2000;
// The status shown to other threads is brought up to date at least this often.
inline constexpr int kStatusIntervalMs = 10;
// The thread's nice value where the system refuses it the idle policy.
inline constexpr int kThreadNice = 19;

// Each byte as two lowercase hexadecimal digits: how the state file keeps a
// path and a gateway ID (any bytes) on its lines.
std::string Hex(std::string_view bytes);

// The instance's status topic below MqttTopic: "<MqttTopic>/$status/<client
// ID>", retained, "online" once connected and "offline" at a clean stop or,
// as the broker's will, when the program goes without one. A gateway's level
// never starts with "$" (TopicLevel escapes it), so no gateway can take it.
inline constexpr const char* kStatusLevel = "$status";
inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";
// MqttRetainLast=1: each sensor's last reading, retained, on
// "<MqttTopic>/$last/<gateway>/<key>" (both as TopicLevel writes them).
inline constexpr const char* kLastLevel = "$last";

struct PublisherStatus {
    bool connected = false;
    std::uint64_t published = 0;     // messages the broker took
    std::uint64_t backlogBytes = 0;  // day file bytes not yet taken
    double lagSeconds = 0;           // age of the oldest line not yet taken
    std::string endpoint;            // HOST:PORT
};

// The series every build with the broker output shows, on or off.
std::string MetricsSeries(const PublisherStatus& s, bool configOk);

// The output when MqttHost is set but the settings are refused: nothing is
// published, and the metrics say so (connected 0, config_ok 0).
class COutputOff : public IReadingsOutput {
  public:
    explicit COutputOff(std::string why) : why_(std::move(why)) {}
    void DayFileWritten(const std::string&, const std::string&, long long, long long) override {}
    std::string MetricsText() const override { return MetricsSeries({}, false); }
    std::string StatusText() const override { return "MQTT off: " + why_; }

  private:
    std::string why_;
};

class CMqttPublisher : public IReadingsOutput {
  public:
    // `stateFile`: where the offsets are kept (beside the data).
    CMqttPublisher(MqttConfig config, std::string stateFile);
    // Stops the thread; the offsets are saved and the link closed before it ends.
    ~CMqttPublisher() override;
    CMqttPublisher(const CMqttPublisher&) = delete;
    CMqttPublisher& operator=(const CMqttPublisher&) = delete;

    // Loads the offsets and starts the thread, which connects.
    void Start();

    // Called on the recorder's thread; returns after the hand-over. A file the
    // state file does not name yet is found in the folder by the next start if
    // the program is killed before then (see LoadState).
    void DayFileWritten(const std::string& path, const std::string& gatewayId, long long begin,
                        long long end) override;

    // From any thread: what the publisher's thread showed last, with the
    // writes not yet taken counted in the backlog.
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
        bool recheck = false;            // a write did not start where the file was known to end
        bool idFromName = false;         // found in the folder: its first reading names the gateway
        bool gone = false;               // no longer there: dropped after the turn
        bool stoppedShort = false;       // its last turn ended with lines left to send
        std::string failure;             // why it could not be read, said once
        std::int64_t retryAtMs = 0;      // not tried again before this
        std::int64_t behindSinceMs = 0;  // wall clock; its lines not taken since then at least
        platform::ReadOnlyFile file;     // open while it is being read on
        std::deque<Mark> marks;
        std::deque<InFlight> inFlight;
    };
    struct MidRef {
        TrackedFile* file;  // nullptr: its file was started again or dropped
    };
    // A write handed over by the recorder's thread; the file by a number the
    // frame side gave its path, so a write copies no string.
    struct Write {
        std::uint32_t file = 0;
        bool marked = true;      // false: merged writes, their frames' ends unknown
        bool contiguous = true;  // merged writes that each went on where the last ended
        long long begin = 0;
        long long end = 0;
        std::int64_t receivedMs = 0;
    };
    // A path numbered on the frame side, handed over before its first write.
    struct NamedFile {
        std::uint32_t id = 0;
        std::string path;
        std::string gatewayId;
    };

    void Run();
    void Shutdown();
    void Wake();
    void OnWake();
    void TakeWrites();
    // The thread's bookkeeping of one write; true when it starts tracking the file.
    bool Note(const NamedFile& name, const Write& w);
    std::uint64_t Backlog() const;
    void ShowStatus();

    // The offsets, then the folder: a day file of a day the offsets still
    // cover (from fromDay_ on) that they do not name is published from its
    // start (a kill -9 came before they named it). With no offsets at all,
    // the files there are taken as published up to their ends.
    void LoadState();
    void LoadFileLine(const std::string& line);
    void ScanFolder(bool firstStart);
    void SaveState();
    void ScheduleStateSave();
    void SchedulePump();
    void Pump();
    // Publishes what it may of one file; false when it stops for in-flight
    // room, the slice's end or a lost link.
    bool PumpFile(TrackedFile& f);
    // The first frame mark that ends after `offset` (marks are kept until the
    // broker has their lines); nullptr when none.
    static const Mark* MarkAfter(const TrackedFile& f, long long offset);
    // Opens the file to read on, looking at whether it is still the same one.
    bool OpenToRead(TrackedFile& f);
    // The messages of the records in readBuffer_ (read at f.sent); how many
    // went out, -1 when the turn must stop.
    int PublishChunk(TrackedFile& f);
    // Adds to builder_ the records from `pos` of buf that make one message
    // (one frame's, up to file offset `limit`); where they end.
    std::size_t GatherMessage(TrackedFile& f, std::string_view buf, std::size_t pos,
                              long long limit, std::string_view fileName,
                              std::optional<std::int64_t> receivedMs);
    // Where the record at `from` of buf ends, npos while it is not whole.
    std::size_t NextRecord(std::string_view buf, std::size_t from) const;
    bool Publish(TrackedFile& f, const std::string& payload, long long end);
    void Restart(TrackedFile& f, const std::string& why);
    void Forget(TrackedFile& f);
    std::map<std::string, TrackedFile>::iterator DropFile(
        std::map<std::string, TrackedFile>::iterator it);
    // Said once per reason; ENOENT drops the file, anything else is tried
    // again after kUnreadableRetryMs.
    void FileFailed(TrackedFile& f, int err);
    void CloseRead(TrackedFile& f);

    void Connect();
    void OnConnectStarted(int rc);
    void OnSocket(unsigned ready);
    void UpdateWatch();
    void Lost(const std::string& reason);
    // What openssl says of the broker's certificate after a failed handshake;
    // "" when it says nothing.
    std::string CertificateProblem() const;
    std::string StatusTopic() const;
    void PublishStatus(const char* state);
    void PublishLastValue(const TrackedFile& f, std::string_view fileName, long long offset);
    void CloseClient();
    void ScheduleRetry();
    void OnMiscTimer();
    void CheckCaughtUp();

    static void OnConnectCb(struct mosquitto*, void* self, int rc);
    static void OnDisconnectCb(struct mosquitto*, void* self, int rc);
    static void OnPublishCb(struct mosquitto*, void* self, int mid);
    static void OnLogCb(struct mosquitto*, void* self, int level, const char* text);
    void Taken(int mid);

    MqttConfig config_;
    std::string stateFile_;
    std::string recordRoot_;  // the folder of the state file and the years' folders
    // Day files of this day (YYYYMMDD) and later are all named in the offsets
    // or not yet published; of earlier days only those named can be behind.
    std::string fromDay_;
    std::string endpoint_;

    // The recorder's thread only.
    std::unordered_map<std::string, std::uint32_t> fileIds_;
    std::uint32_t nextFileId_ = 1;

    // Between the threads, under mutex_.
    mutable std::mutex mutex_;
    std::vector<Write> waiting_;
    std::vector<NamedFile> newNames_;
    std::unordered_map<std::uint32_t, Write> merged_;  // past kMaxWaitingWrites, per file
    std::uint32_t forgetIdsBelow_ = 0;  // the frame side forgot its numbers below this
    std::uint64_t waitingBytes_ = 0;
    std::uint64_t takenBytes_ = 0;  // taken by the thread, not yet in shown_
    bool wakeArmed_ = true;         // the next write wakes the thread
    bool running_ = false;
    PublisherStatus shown_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int wakeFd_ = -1;

    // The publisher's thread only (and the caller's before Start and after the join).
    platform::PollEventLoop loop_;
    std::vector<Write> taken_;
    std::vector<NamedFile> takenNames_;
    std::unordered_map<std::uint32_t, NamedFile> names_;
    platform::IEventLoop::WatchId wakeWatch_ = 0;
    platform::IEventLoop::TimerId takeTimer_ = 0;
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
    std::int64_t lastSaveMs_ = 0;  // steady clock
    std::uint64_t published_ = 0;
    std::string readBuffer_;
    std::string lastLibraryError_;  // the library's last error line, for a lost link's reason
    std::string lastStateError_;
    bool publishing_ = false;      // inside mosquitto_publish
    std::vector<int> takenEarly_;  // QoS 0: sent before the call returned its mid
    CPayloadBuilder builder_;
    CPayloadBuilder lastBuilder_;              // the retained last values' messages
    struct ssl_ctx_st* sslContext_ = nullptr;  // with TLS: the broker's chain checked through it
    std::string certificateProblem_;           // openssl's words, from the last handshake
    Reading reading_;                          // kept for its buffers
};

// The publisher for the settings; nullptr when MqttHost is empty; a
// COutputOff when the settings are refused (said on stderr: the recording
// goes on without it).
std::unique_ptr<IReadingsOutput> StartPublisher(const StartupSettings& settings,
                                                const std::string& settingsFile);

}  // namespace stowline::mqtt
