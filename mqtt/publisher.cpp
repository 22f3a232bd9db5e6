#include "mqtt/publisher.h"

#include <mosquitto.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/day_file.h"
#include "platform/file_tail.h"
#include "platform/hex_text.h"
#include "platform/stderr_line.h"
#include "recording/bnt_time.h"

namespace stowline::mqtt {

std::string Hex(std::string_view bytes) {
    std::string out;
    platform::AppendHex(out, bytes, platform::HexDigits::kLower);
    return out;
}

namespace {

constexpr const char* kStateHeading = "stowline mqtt offsets 1";
constexpr int kConnectPollMs = 10;

bool Unhex(std::string_view hex, std::string& out) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (const char c : hex.substr(i, 2)) {
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) {
                return false;
            }
            v = v * 16 + d;
        }
        out += static_cast<char>(v);
    }
    return true;
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Say(const std::string& what) {
    platform::ReportOnStderr("mqtt: " + what);
}

}  // namespace

CMqttPublisher::CMqttPublisher(MqttConfig config, std::string stateFile)
    : config_(std::move(config)),
      stateFile_(std::move(stateFile)),
      endpoint_(config_.host + ":" + std::to_string(config_.port)) {
    static std::once_flag libraryStarted;
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
}

CMqttPublisher::~CMqttPublisher() {
    if (thread_.joinable()) {
        stop_ = true;
        Wake();
        thread_.join();
    } else if (stateDirty_) {
        SaveState();
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

std::string CMqttPublisher::StateFileFor(const std::string& recordRoot,
                                         const std::string& clientId) {
    std::string name;
    for (const char ch : clientId) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
            b == '-' || b == '_' || b == '.') {
            name += ch;
        } else {
            name += '%' + Hex(std::string_view(&ch, 1));
        }
    }
    return recordRoot + ".mqtt-" + name + ".offsets";
}

void CMqttPublisher::Start() {
    LoadState();
    ShowStatus();
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        Say(std::string("cannot start: ") + std::strerror(errno));
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    thread_ = std::thread([this] { Run(); });
}

// ---------------------------------------------------------------- thread

void CMqttPublisher::Run() {
    pthread_setname_np(pthread_self(), "stowline-mqtt");
    // Below every ordinary thread: where the program has one core, the frames
    // keep it and the output goes on with what is left (the day files are the
    // queue), as it did when it ran between the frames; a free core it uses
    // at full speed. Where the policy is refused, the lowest nice value.
    const sched_param idle{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle) != 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kThreadNice);
    }
    wakeWatch_ =
        loop_.WatchFd(wakeFd_, platform::IEventLoop::kReadable, [this](unsigned) { OnWake(); });
    miscTimer_ = loop_.StartTimer(kMiscIntervalMs, [this] { OnMiscTimer(); });
    Connect();
    using Clock = std::chrono::steady_clock;
    Clock::time_point shownAt = Clock::now();
    bool stale = true;
    while (!stop_) {
        loop_.RunOnce(stale ? kStatusIntervalMs : -1);
        stale = true;
        const Clock::time_point now = Clock::now();
        if (now - shownAt >= std::chrono::milliseconds(kStatusIntervalMs)) {
            ShowStatus();
            shownAt = now;
            stale = false;
        }
    }
    Shutdown();
}

void CMqttPublisher::Shutdown() {
    TakeWrites();  // a new file's write that came last is in the state file too
    for (platform::IEventLoop::TimerId* t :
         {&pumpTimer_, &miscTimer_, &retryTimer_, &connectPollTimer_, &stateTimer_, &takeTimer_}) {
        if (*t != 0) {
            loop_.CancelTimer(*t);
            *t = 0;
        }
    }
    if (connecting_.valid()) {
        connecting_.wait();
    }
    if (client_ != nullptr && connected_) {
        mosquitto_disconnect(client_);
        mosquitto_loop_write(client_, 1);
    }
    CloseClient();
    if (stateDirty_) {
        SaveState();
    }
    loop_.UnwatchFd(wakeWatch_);
    wakeWatch_ = 0;
    ShowStatus();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    savedCv_.notify_all();
}

void CMqttPublisher::Wake() {
    const std::uint64_t one = 1;
    // A full counter (never, in practice) wakes the thread as well.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void CMqttPublisher::OnWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    TakeWrites();
}

void CMqttPublisher::TakeWrites() {
    if (const int delay = takeDelayForTestingMs_.exchange(0); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    std::unordered_map<std::uint32_t, Write> merged;
    std::uint32_t forgetBelow = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        taken_.clear();
        takenNames_.clear();
        std::swap(waiting_, taken_);
        std::swap(newNames_, takenNames_);
        merged.swap(merged_);
        forgetBelow = forgetIdsBelow_;
        forgetIdsBelow_ = 0;
        takenBytes_ += waitingBytes_;
        waitingBytes_ = 0;
        // Nothing came since the last take: the next write wakes the thread.
        wakeArmed_ = taken_.empty() && merged.empty() && takenNames_.empty();
    }
    std::uint64_t ticket = 0;
    for (NamedFile& n : takenNames_) {
        ticket = std::max(ticket, n.ticket);
        const std::uint32_t id = n.id;
        names_[id] = std::move(n);
    }
    bool added = false;
    const auto note = [&](const Write& w) {
        const auto it = names_.find(w.file);
        if (it != names_.end()) {
            added = Note(it->second, w) || added;
        }
    };
    for (const Write& w : taken_) {
        note(w);
    }
    for (const auto& [id, w] : merged) {
        note(w);
    }
    if (forgetBelow != 0) {
        // Every write of the numbers forgotten has been taken by now.
        for (auto it = names_.begin(); it != names_.end();) {
            it = it->first < forgetBelow ? names_.erase(it) : std::next(it);
        }
    }
    const bool any = !taken_.empty() || !merged.empty();
    // The room is kept for the writes to come, up to a usual batch's worth.
    constexpr std::size_t kKeptWrites = 4096;
    if (taken_.capacity() > kKeptWrites && taken_.size() < kKeptWrites) {
        std::vector<Write>().swap(taken_);
    }
    if (added) {
        // Kept at once: a kill -9 before the next save must not lose the file.
        SaveState();
    }
    if (ticket != 0) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            savedTicket_ = std::max(savedTicket_, ticket);
        }
        savedCv_.notify_all();
    }
    if (!any) {
        return;
    }
    if (takeTimer_ == 0) {
        takeTimer_ = loop_.StartTimer(kTakeIntervalMs, [this] {
            takeTimer_ = 0;
            TakeWrites();
        });
    }
    SchedulePump();
}

std::uint64_t CMqttPublisher::Backlog() const {
    std::uint64_t bytes = 0;
    for (const auto& [path, f] : files_) {
        bytes += static_cast<std::uint64_t>(std::max(0LL, f.end - f.acked));
    }
    return bytes;
}

void CMqttPublisher::ShowStatus() {
    PublisherStatus s;
    s.connected = connected_;
    s.published = published_;
    s.endpoint = endpoint_;
    s.backlogBytes = Backlog();
    const std::lock_guard<std::mutex> lock(mutex_);
    shown_ = std::move(s);
    takenBytes_ = 0;  // every write taken so far is in the files' ends now
}

// ---------------------------------------------------------------- state

void CMqttPublisher::LoadState() {
    std::string text;
    platform::FileFacts facts;
    const int err = platform::ReadSmallFile(stateFile_, 64 * 1024 * 1024, text, facts);
    if (err == ENOENT) {
        return;
    }
    if (err != 0) {
        Say("cannot read " + stateFile_ + ": " + platform::ErrorText(err) +
            "; publishing from the next reading on");
        return;
    }
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos) {
            eol = text.size();  // a state file is replaced whole, but be lenient
        }
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (first) {
            first = false;
            if (line != kStateHeading) {
                Say(stateFile_ + " is not an offsets file; publishing from the next reading on");
                return;
            }
            continue;
        }
        char idHex[64] = {};
        long long acked = 0;
        unsigned long long device = 0, inode = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lld %llu %llu %63s %n", &acked, &device, &inode, idHex,
                        &used) != 4) {
            continue;
        }
        TrackedFile f;
        if (!Unhex(idHex, f.gatewayId) || !Unhex(std::string_view(line).substr(used), f.path) ||
            f.path.empty()) {
            continue;
        }
        f.acked = f.sent = std::max(0LL, acked);
        f.device = device;
        f.inode = inode;
        platform::FileFacts now;
        const int e = platform::StatPath(f.path, now);
        if (e != 0) {
            Say(f.path + ": " + platform::ErrorText(e) + "; its unpublished readings are lost");
            stateDirty_ = true;
            continue;
        }
        f.identityKnown = true;
        f.end = now.size;
        const std::string path = f.path;
        TrackedFile& kept = files_.emplace(path, std::move(f)).first->second;
        if (now.device != kept.device || now.inode != kept.inode) {
            Restart(kept, "was replaced by another file");
        } else if (now.size < kept.acked) {
            Restart(kept, "was cut by another program");
        }
    }
}

void CMqttPublisher::SaveState() {
    if (stateTimer_ != 0) {
        loop_.CancelTimer(stateTimer_);
        stateTimer_ = 0;
    }
    std::string text = kStateHeading;
    text += '\n';
    for (const auto& [path, f] : files_) {
        text += std::to_string(f.acked) + ' ' + std::to_string(f.device) + ' ' +
                std::to_string(f.inode) + ' ' + Hex(f.gatewayId) + ' ' + Hex(path) + '\n';
    }
    const int err = platform::ReplaceFile(stateFile_, text);
    if (err != 0) {
        const std::string why = platform::ErrorText(err);
        if (why != lastStateError_) {
            Say("cannot write " + stateFile_ + ": " + why +
                "; after a restart readings may be published again");
            lastStateError_ = why;
        }
        return;
    }
    lastStateError_.clear();
    stateDirty_ = false;
}

void CMqttPublisher::ScheduleStateSave() {
    stateDirty_ = true;
    if (stateTimer_ == 0) {
        stateTimer_ = loop_.StartTimer(kStateSaveIntervalMs, [this] {
            stateTimer_ = 0;
            SaveState();
        });
    }
}

// ---------------------------------------------------------------- files

void CMqttPublisher::DayFileWritten(const std::string& path, const std::string& gatewayId,
                                    long long begin, long long end) {
    auto it = fileIds_.find(path);
    const bool fresh = it == fileIds_.end();
    bool forgot = false;
    if (fresh) {
        if (fileIds_.size() >= kMaxKnownPaths) {
            fileIds_.clear();
            forgot = true;
        }
        it = fileIds_.emplace(path, nextFileId_++).first;
    }
    const std::uint32_t id = it->second;
    const std::int64_t receivedMs = platform::NowMillis();
    std::uint64_t ticket = 0;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (fresh) {
            // A path new here may be one the thread does not track yet.
            ticket = running_ ? ++lastTicket_ : 0;
            newNames_.push_back(NamedFile{id, path, gatewayId, ticket});
            if (forgot) {
                forgetIdsBelow_ = id;
            }
        }
        waitingBytes_ += static_cast<std::uint64_t>(std::max(0LL, end - begin));
        if (waiting_.size() < kMaxWaitingWrites) {
            waiting_.push_back(Write{id, true, true, begin, end, receivedMs});
        } else {
            const auto [m, added] = merged_.try_emplace(id, Write{id, false, true, begin, end, 0});
            if (!added) {
                m->second.contiguous = m->second.contiguous && begin == m->second.end;
                m->second.end = end;
            }
        }
        wake = wakeArmed_ || ticket != 0;
        wakeArmed_ = false;
    }
    if (wake) {
        Wake();
    }
    const auto now = std::chrono::steady_clock::now();
    if (ticket != 0 && now >= noNewFileWaitUntil_) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!savedCv_.wait_for(lock, std::chrono::milliseconds(kNewFileWaitMs),
                               [&] { return savedTicket_ >= ticket || !running_; })) {
            noNewFileWaitUntil_ = now + std::chrono::milliseconds(kNewFileNoWaitMs);
        }
    }
}

void CMqttPublisher::DelayNextTakeForTesting(int ms) {
    takeDelayForTestingMs_ = ms;
}

bool CMqttPublisher::Note(const NamedFile& name, const Write& w) {
    auto it = files_.find(name.path);
    const bool added = it == files_.end();
    if (added) {
        TrackedFile f;
        f.path = name.path;
        f.gatewayId = name.gatewayId;
        // What the file held before this program first wrote to it is not published.
        f.acked = f.sent = w.begin;
        it = files_.emplace(name.path, std::move(f)).first;
    }
    TrackedFile& f = it->second;
    if (w.begin != f.end || !w.contiguous) {
        f.recheck = true;  // cut, replaced or written by someone else: the next read tells
    }
    f.end = w.end;
    if (w.marked && w.end > f.sent) {
        if (f.marks.size() >= kMaxMarksPerFile) {
            f.marks.pop_front();
        }
        f.marks.push_back(Mark{w.begin, w.end, w.receivedMs});
    }
    return added;
}

void CMqttPublisher::Restart(TrackedFile& f, const std::string& why) {
    Say(f.path + " " + why + "; publishing it again from its start");
    for (const InFlight& m : f.inFlight) {
        midToFile_.erase(m.mid);
    }
    f.inFlight.clear();
    f.marks.clear();
    CloseRead(f);
    f.acked = f.sent = 0;
    platform::FileFacts now;
    if (platform::StatPath(f.path, now) == 0) {
        f.device = now.device;
        f.inode = now.inode;
        f.end = now.size;
        f.identityKnown = true;
    }
    ScheduleStateSave();
}

void CMqttPublisher::CloseRead(TrackedFile& f) {
    if (f.file.IsOpen()) {
        f.file.Close();
        --openReadFiles_;
    }
}

void CMqttPublisher::Forget(TrackedFile& f) {
    CloseRead(f);
    for (const InFlight& m : f.inFlight) {
        midToFile_.erase(m.mid);
    }
    if (cursor_ == f.path) {
        cursor_.clear();
    }
    files_.erase(f.path);
    ScheduleStateSave();
}

void CMqttPublisher::SchedulePump() {
    if (pumpTimer_ == 0 && connected_) {
        pumpTimer_ = loop_.StartTimer(0, [this] {
            pumpTimer_ = 0;
            Pump();
        });
    }
}

void CMqttPublisher::Pump() {
    if (!connected_ || files_.empty()) {
        return;
    }
    pumpStarted_ = std::chrono::steady_clock::now();
    sliceOver_ = false;
    // Round the files from where the last pump stopped, so a long catch-up of
    // one file does not hold back the others.
    auto start = files_.lower_bound(cursor_);
    if (start == files_.end()) {
        start = files_.begin();
    }
    auto it = start;
    do {
        auto next = std::next(it);
        if (next == files_.end()) {
            next = files_.begin();
        }
        const std::string nextPath = next->first;
        if (!PumpFile(it->second)) {
            cursor_ = it == files_.end() ? std::string() : it->first;
            break;
        }
        cursor_ = nextPath;
        it = files_.find(nextPath);
    } while (connected_ && !sliceOver_ && it != files_.end() && it != start &&
             static_cast<int>(midToFile_.size()) < kMaxInFlight);
    UpdateWatch();
    if (sliceOver_) {
        SchedulePump();
    }
    CheckCaughtUp();
}

bool CMqttPublisher::PumpFile(TrackedFile& f) {
    while (connected_) {
        if (static_cast<int>(midToFile_.size()) >= kMaxInFlight) {
            return false;
        }
        if (f.sent >= f.end && f.identityKnown && !f.recheck) {
            return true;
        }
        // Opened again, and looked at, only when a write did not go on where the
        // file ended: the recorder's appends cannot have replaced or cut it.
        if (f.recheck || !f.file.IsOpen()) {
            const bool foreign = f.recheck;
            f.recheck = false;
            platform::FileFacts facts;
            CloseRead(f);
            const int err = f.file.Open(f.path, facts);
            openReadFiles_ += err == 0 ? 1 : 0;
            if (err != 0) {
                Say(f.path + ": " + platform::ErrorText(err) +
                    "; its unpublished readings are lost");
                Forget(f);
                return true;
            }
            if (f.identityKnown && (facts.device != f.device || facts.inode != f.inode)) {
                Restart(f, "was replaced by another file");
                continue;
            }
            if (facts.size < f.acked) {
                Restart(f, "was cut by another program");
                continue;
            }
            f.device = facts.device;
            f.inode = facts.inode;
            f.identityKnown = true;
            // The recorder's writes not yet handed over wait for their frames'
            // ends and times; after a write elsewhere, the file tells how far it goes.
            f.end = foreign ? facts.size : std::min(f.end, facts.size);
        }
        const int err = f.file.ReadAt(
            f.sent, static_cast<std::size_t>(std::min<long long>(kReadChunkBytes, f.end - f.sent)),
            readBuffer_);
        if (err != 0) {
            Say(f.path + ": " + platform::ErrorText(err) + "; its unpublished readings are lost");
            Forget(f);
            return true;
        }

        std::string_view buf = readBuffer_;
        std::size_t pos = 0;  // in buf, at f.sent
        bool progressed = false;
        while (static_cast<int>(midToFile_.size()) < kMaxInFlight) {
            while (!f.marks.empty() && f.marks.front().end <= f.sent) {
                f.marks.pop_front();
            }
            const Mark* mark = f.marks.empty() ? nullptr : &f.marks.front();
            const bool frame = mark != nullptr && mark->begin <= f.sent;
            const long long limit = mark == nullptr ? f.end : frame ? mark->end : mark->begin;
            builder_.Begin(f.gatewayId,
                           frame ? std::optional<std::int64_t>(mark->receivedMs) : std::nullopt);
            std::size_t end = pos;
            while (true) {
                const std::size_t crlf = buf.find("\r\n", end);
                if (crlf == std::string_view::npos) {
                    break;
                }
                const long long lineEnd = f.sent + static_cast<long long>(crlf + 2 - pos);
                if (lineEnd > limit && end > pos) {
                    break;
                }
                const std::string_view line = buf.substr(end, crlf - end);
                if (!frame && builder_.Readings() > 0) {
                    // Without the frame's end at hand, a run of lines with one
                    // time text stands for a frame.
                    ReadingParts parts;
                    if (builder_.Readings() >= kMaxReadingsPerMessage ||
                        (SplitReadingLine(line, f.gatewayId, parts) &&
                         parts.time != builder_.LastTime())) {
                        break;
                    }
                }
                builder_.AddLine(line);
                end = crlf + 2;
            }
            if (end == pos) {
                break;  // no whole line here yet
            }
            const std::string payload = builder_.Finish();
            const std::string topic = config_.topicPrefix + "/" + TopicLevel(f.gatewayId);
            int mid = 0;
            publishing_ = true;
            const int rc =
                mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                  payload.data(), config_.qos, false);
            publishing_ = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                closePending_ = true;
                closeReason_ = mosquitto_strerror(rc);
                return false;
            }
            f.sent += static_cast<long long>(end - pos);
            pos = end;
            f.inFlight.push_back(InFlight{mid, f.sent, false});
            midToFile_[mid] = MidRef{&f};
            progressed = true;
            const auto early = std::find(takenEarly_.begin(), takenEarly_.end(), mid);
            if (early != takenEarly_.end()) {
                takenEarly_.erase(early);
                Taken(mid);
            }
            if (std::chrono::steady_clock::now() - pumpStarted_ >=
                std::chrono::microseconds(kPumpSliceMicros)) {
                sliceOver_ = true;
                return false;
            }
        }
        if (static_cast<int>(midToFile_.size()) >= kMaxInFlight) {
            return false;
        }
        if (!progressed || readBuffer_.size() < kReadChunkBytes) {
            if (f.sent >= f.end && openReadFiles_ > kMaxOpenReadFiles) {
                CloseRead(f);
            }
            return true;  // the rest is a line not yet whole, or nothing
        }
    }
    return false;
}

void CMqttPublisher::Taken(int mid) {
    const auto it = midToFile_.find(mid);
    if (it == midToFile_.end()) {
        if (publishing_) {
            takenEarly_.push_back(mid);
        }
        return;  // of a file started again, or of a link given up
    }
    TrackedFile& f = *it->second.file;
    midToFile_.erase(it);
    for (InFlight& m : f.inFlight) {
        if (m.mid == mid) {
            m.taken = true;
            break;
        }
    }
    while (!f.inFlight.empty() && f.inFlight.front().taken) {
        f.acked = f.inFlight.front().end;
        f.inFlight.pop_front();
    }
    ++published_;
    ScheduleStateSave();
    SchedulePump();
}

void CMqttPublisher::CheckCaughtUp() {
    if (!connected_ || !behind_ || !midToFile_.empty() || Backlog() != 0) {
        return;
    }
    bool waiting = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        waiting = !waiting_.empty() || !merged_.empty();
    }
    if (!waiting) {
        behind_ = false;
        Say("caught up");
    }
}

// ---------------------------------------------------------------- link

void CMqttPublisher::Connect() {
    retryTimer_ = 0;
    client_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (client_ == nullptr) {
        Lost(std::strerror(errno));
        return;
    }
    mosquitto_connect_callback_set(client_, &OnConnectCb);
    mosquitto_disconnect_callback_set(client_, &OnDisconnectCb);
    mosquitto_publish_callback_set(client_, &OnPublishCb);
    mosquitto_log_callback_set(client_, &OnLogCb);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(client_, kMaxInFlight);
    if (!config_.user.empty()) {
        mosquitto_username_pw_set(client_, config_.user.c_str(),
                                  config_.password.empty() ? nullptr : config_.password.c_str());
    }
    if (!config_.caFile.empty()) {
        // The broker's certificate must chain to the CA and name the host.
        int rc =
            mosquitto_tls_set(client_, config_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_opts_set(client_, 1, nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_insecure_set(client_, false);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            Lost(std::string("TLS: ") + mosquitto_strerror(rc));
            return;
        }
    }
    lastLibraryError_.clear();
    connectStartedMs_ = platform::SteadyMillis();
    // The name lookup inside the connect may take long: it runs off the loop,
    // which only looks for its end.
    struct mosquitto* client = client_;
    const std::string host = config_.host;
    const int port = config_.port;
    connecting_ = std::async(std::launch::async, [client, host, port] {
        const int rc = mosquitto_connect_async(client, host.c_str(), port, kKeepAliveSeconds);
        return std::make_pair(rc, errno);
    });
    connectPollTimer_ = loop_.StartTimer(kConnectPollMs, [this] {
        connectPollTimer_ = 0;
        if (connecting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            connectPollTimer_ = loop_.StartTimer(kConnectPollMs, [this] {
                connectPollTimer_ = 0;
                OnConnectStarted(-1);
            });
            return;
        }
        OnConnectStarted(-1);
    });
}

void CMqttPublisher::OnConnectStarted(int) {
    if (connecting_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        connectPollTimer_ = loop_.StartTimer(kConnectPollMs, [this] {
            connectPollTimer_ = 0;
            OnConnectStarted(-1);
        });
        return;
    }
    const auto [rc, err] = connecting_.get();
    if (rc != MOSQ_ERR_SUCCESS) {
        Lost(rc == MOSQ_ERR_ERRNO ? std::strerror(err) : mosquitto_strerror(rc));
        return;
    }
    const int fd = mosquitto_socket(client_);
    if (fd < 0) {
        Lost("no socket");
        return;
    }
    watchedEvents_ = platform::IEventLoop::kReadable | platform::IEventLoop::kWritable;
    watch_ = loop_.WatchFd(fd, watchedEvents_, [this](unsigned ready) { OnSocket(ready); });
}

void CMqttPublisher::OnSocket(unsigned ready) {
    if (client_ == nullptr) {
        return;
    }
    int rc = MOSQ_ERR_SUCCESS;
    if ((ready & platform::IEventLoop::kReadable) != 0) {
        rc = mosquitto_loop_read(client_, 1);
    }
    if (rc == MOSQ_ERR_SUCCESS && client_ != nullptr && !closePending_ &&
        (ready & platform::IEventLoop::kWritable) != 0) {
        rc = mosquitto_loop_write(client_, 1);
    }
    if (rc != MOSQ_ERR_SUCCESS && !closePending_) {
        closePending_ = true;
        closeReason_ = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    }
    if (closePending_) {
        Lost(closeReason_);
        return;
    }
    UpdateWatch();
}

void CMqttPublisher::UpdateWatch() {
    if (closePending_ && client_ != nullptr) {
        Lost(closeReason_);
        return;
    }
    if (watch_ == 0 || client_ == nullptr) {
        return;
    }
    const unsigned want = platform::IEventLoop::kReadable |
                          (mosquitto_want_write(client_) ? platform::IEventLoop::kWritable : 0u);
    if (want != watchedEvents_) {
        watchedEvents_ = want;
        loop_.SetWatchEvents(watch_, want);
    }
}

void CMqttPublisher::CloseClient() {
    if (connectPollTimer_ != 0) {
        loop_.CancelTimer(connectPollTimer_);
        connectPollTimer_ = 0;
    }
    if (connecting_.valid()) {
        connecting_.wait();
        connecting_ = {};
    }
    if (watch_ != 0) {
        loop_.UnwatchFd(watch_);
        watch_ = 0;
    }
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
        client_ = nullptr;
    }
    connected_ = false;
    closePending_ = false;
}

void CMqttPublisher::Lost(const std::string& reason) {
    const bool wasConnected = connected_;
    std::string why = reason;
    // The library's own line says more (a certificate that failed, say).
    if (!lastLibraryError_.empty()) {
        why += " (" + lastLibraryError_ + ")";
    }
    CloseClient();
    for (auto& [path, f] : files_) {
        f.sent = f.acked;
        f.inFlight.clear();
    }
    midToFile_.clear();
    takenEarly_.clear();
    behind_ = true;
    if (wasConnected || why != lastLostReason_) {
        Say("lost: " + why);
        lastLostReason_ = why;
    }
    if (wasConnected) {
        retryMs_ = kFirstRetryMs;
    }
    ScheduleRetry();
}

void CMqttPublisher::ScheduleRetry() {
    if (retryTimer_ != 0) {
        return;
    }
    retryTimer_ = loop_.StartTimer(retryMs_, [this] { Connect(); });
    retryMs_ = std::min(kMaxRetryMs, retryMs_ * 2);
}

void CMqttPublisher::OnMiscTimer() {
    miscTimer_ = loop_.StartTimer(kMiscIntervalMs, [this] { OnMiscTimer(); });
    if (client_ != nullptr && watch_ != 0) {
        if (!connected_ && platform::SteadyMillis() - connectStartedMs_ > kConnectTimeoutMs) {
            Lost("no answer from the broker within " + std::to_string(kConnectTimeoutMs / 1000) +
                 " s");
            return;
        }
        const int rc = mosquitto_loop_misc(client_);
        if (rc != MOSQ_ERR_SUCCESS && !closePending_) {
            closePending_ = true;
            closeReason_ = mosquitto_strerror(rc);
        }
        UpdateWatch();
        if (client_ == nullptr) {
            return;
        }
    }
    // Files of earlier days that the broker has whole are forgotten.
    const std::string today = CBntTime().GetTodayText();
    std::vector<TrackedFile*> done;
    for (auto& [path, f] : files_) {
        if (f.acked >= f.end && f.inFlight.empty() && FileName(path).rfind(today, 0) != 0) {
            done.push_back(&f);
        }
    }
    for (TrackedFile* f : done) {
        Forget(*f);
    }
    SchedulePump();
}

void CMqttPublisher::OnConnectCb(struct mosquitto*, void* self, int rc) {
    auto& p = *static_cast<CMqttPublisher*>(self);
    if (rc != 0) {
        p.closePending_ = true;
        p.closeReason_ = mosquitto_connack_string(rc);
        return;
    }
    p.connected_ = true;
    p.retryMs_ = kFirstRetryMs;
    p.lastLostReason_.clear();
    p.lastLibraryError_.clear();
    Say("connected to " + p.endpoint_);
    p.SchedulePump();
}

void CMqttPublisher::OnDisconnectCb(struct mosquitto*, void* self, int rc) {
    auto& p = *static_cast<CMqttPublisher*>(self);
    if (!p.closePending_) {
        p.closePending_ = true;
        p.closeReason_ = rc == 0 ? "disconnected" : mosquitto_strerror(rc);
    }
}

void CMqttPublisher::OnPublishCb(struct mosquitto*, void* self, int mid) {
    static_cast<CMqttPublisher*>(self)->Taken(mid);
}

void CMqttPublisher::OnLogCb(struct mosquitto*, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        static_cast<CMqttPublisher*>(self)->lastLibraryError_ = text;
    }
}

// ---------------------------------------------------------------- outside

PublisherStatus CMqttPublisher::Status() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    PublisherStatus s = shown_;
    s.backlogBytes += waitingBytes_ + takenBytes_;
    return s;
}

std::string CMqttPublisher::MetricsText() const {
    const PublisherStatus s = Status();
    std::string out;
    out += "# HELP stowline_mqtt_connected 1 while connected to the broker, else 0.\n";
    out += "# TYPE stowline_mqtt_connected gauge\n";
    out += "stowline_mqtt_connected " + std::to_string(s.connected ? 1 : 0) + "\n";
    out += "# HELP stowline_mqtt_published_total Messages the broker has taken since the start.\n";
    out += "# TYPE stowline_mqtt_published_total counter\n";
    out += "stowline_mqtt_published_total " + std::to_string(s.published) + "\n";
    out += "# HELP stowline_mqtt_backlog_bytes Day file bytes not yet taken by the broker.\n";
    out += "# TYPE stowline_mqtt_backlog_bytes gauge\n";
    out += "stowline_mqtt_backlog_bytes " + std::to_string(s.backlogBytes) + "\n";
    return out;
}

std::string CMqttPublisher::StatusText() const {
    const PublisherStatus s = Status();
    std::string backlog;
    const double bytes = static_cast<double>(s.backlogBytes);
    char buf[32];
    if (s.backlogBytes < 1000) {
        backlog = std::to_string(s.backlogBytes) + " B";
    } else {
        std::snprintf(buf, sizeof buf, bytes < 1e6 ? "%.1f kB" : "%.1f MB",
                      bytes < 1e6 ? bytes / 1e3 : bytes / 1e6);
        backlog = buf;
    }
    return std::string("MQTT ") + (s.connected ? "connected" : "not connected") + ", backlog " +
           backlog;
}

std::unique_ptr<CMqttPublisher> StartPublisher(const StartupSettings& settings,
                                               const std::string& settingsFile) {
    const std::size_t slash = settingsFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : settingsFile.substr(0, slash + 1);
    ConfigResult r = ResolveConfig(settings.mqtt, platform::HostName(), settings.portText, folder);
    if (!r.enabled) {
        return nullptr;
    }
    if (!r.error.empty()) {
        Say("off: " + r.error);
        return nullptr;
    }
    const std::string root = settings.backupFolder + "Korvane";
    platform::MakeFolder(root);
    std::string stateFile = CMqttPublisher::StateFileFor(root + "/", r.config.clientId);
    auto publisher = std::make_unique<CMqttPublisher>(std::move(r.config), std::move(stateFile));
    publisher->Start();
    return publisher;
}

}  // namespace stowline::mqtt
