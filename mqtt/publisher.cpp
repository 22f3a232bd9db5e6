#include "mqtt/publisher.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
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
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/day_file.h"
#include "platform/file_tail.h"
#include "platform/hex_text.h"
#include "platform/program_folder.h"
#include "platform/stderr_line.h"
#include "recording/bnt_time.h"

namespace stowline::mqtt {

std::string Hex(std::string_view bytes) {
    std::string out;
    platform::AppendHex(out, bytes, platform::HexDigits::kLower);
    return out;
}

namespace {

// Version 2 adds the "from" line; a version 1 file is read as from today.
constexpr const char* kStateHeadingV1 = "stowline mqtt offsets 1";
constexpr const char* kStateHeading = "stowline mqtt offsets 2";
constexpr const char* kFromWord = "from ";
constexpr std::size_t kDayTextSize = 8;  // YYYYMMDD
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
    platform::ReportKindLine("broker", "mqtt: " + what);
}

// The check of the broker's chain and name; a failure keeps openssl's own
// words for it, which the library's error line ("certificate verify
// failed") does not tell apart.
int VerifyChain(X509_STORE_CTX* store, void* arg) {
    // openssl's checks alone, the host name among them (set on the context):
    // the library's own callback on top of them fails a good chain here.
    X509_STORE_CTX_set_verify_cb(store, [](int ok, X509_STORE_CTX*) { return ok; });
    const int ok = X509_verify_cert(store);
    if (ok <= 0) {
        *static_cast<std::string*>(arg) =
            X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return ok;
}

SSL_CTX* MakeTlsContext(const std::string& caFile, const std::string& host, std::string* problem) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        return nullptr;
    }
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    in6_addr address{};
    const bool numeric = ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
                         ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
    const int named = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || named != 1 ||
        SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &VerifyChain, problem);
    return ctx;
}

bool AllDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The day a day file belongs to (YYYYMMDD), from its name; "" for another file.
std::string DayOfName(const std::string& name) {
    constexpr std::string_view kSuffix = ".csv";
    if (name.size() <= kDayTextSize + 1 + kSuffix.size() ||
        !AllDigits(std::string_view(name).substr(0, kDayTextSize)) || name[kDayTextSize] != '_' ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return {};
    }
    return name.substr(0, kDayTextSize);
}

// A day file's path as its day (YYYYMMDD) and what follows it in the name
// (the gateway, or gateway and value): the same series on another day is the
// same gateway's file. Empty views for another file.
std::pair<std::string_view, std::string_view> DayAndSeries(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() <= kDayTextSize + 1 || !AllDigits(name.substr(0, kDayTextSize)) ||
        name[kDayTextSize] != '_') {
        return {};
    }
    return {name.substr(0, kDayTextSize), name.substr(kDayTextSize + 1)};
}

// The day after a YYYYMMDD day, in the same form.
std::string NextDay(const std::string& day) {
    int y = std::stoi(day.substr(0, 4));
    int m = std::stoi(day.substr(4, 2));
    int d = std::stoi(day.substr(6, 2)) + 1;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int inMonth = m == 2 && leap ? 29 : kDays[std::clamp(m, 1, 12) - 1];
    if (d > inMonth) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    char buf[48];  // room for any int, which the compiler cannot rule out
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m, d);
    return buf;
}

// The gateway of a day file's name as far as the name tells it (the
// per-gateway form), one byte a character; its first reading says for sure.
std::string GatewayOfName(const std::string& name) {
    return NameAsLatin1(
        std::string_view(name).substr(kDayTextSize + 1, name.size() - kDayTextSize - 5));
}

}  // namespace

CMqttPublisher::CMqttPublisher(MqttConfig config, std::string stateFile)
    : config_(std::move(config)),
      stateFile_(std::move(stateFile)),
      recordRoot_(stateFile_.substr(
          0, stateFile_.find_last_of('/') == std::string::npos ? 0 : stateFile_.find_last_of('/'))),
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
    if (sslContext_ != nullptr) {
        SSL_CTX_free(sslContext_);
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
    // Kept before any write is taken: what it says of the folder (the files
    // already there, on a first start) must hold after a kill -9 that comes
    // before the thread has had a moment.
    SaveState();
    ShowStatus();
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        Say(std::string("cannot start: ") + std::strerror(errno));
        return;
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
        // A clean disconnect drops the will: the status is said here.
        PublishStatus(kOffline);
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
    for (NamedFile& n : takenNames_) {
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
        // A kill -9 before the save leaves the file to the next start's look
        // at the folder.
        ScheduleStateSave();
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
    std::int64_t oldestMs = 0;
    for (const auto& [path, f] : files_) {
        if (f.end <= f.acked) {
            continue;
        }
        s.backlogBytes += static_cast<std::uint64_t>(f.end - f.acked);
        const Mark* m = MarkAfter(f, f.acked);
        const std::int64_t since =
            m != nullptr && m->begin <= f.acked ? m->receivedMs : f.behindSinceMs;
        oldestMs = oldestMs == 0 ? since : std::min(oldestMs, since);
    }
    if (oldestMs != 0) {
        s.lagSeconds =
            static_cast<double>(std::max<std::int64_t>(0, platform::NowMillis() - oldestMs)) /
            1000.0;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    shown_ = std::move(s);
    takenBytes_ = 0;  // every write taken so far is in the files' ends now
}

// ---------------------------------------------------------------- state

void CMqttPublisher::LoadState() {
    std::string text;
    platform::FileFacts facts;
    const int err = platform::ReadSmallFile(stateFile_, 64 * 1024 * 1024, text, facts);
    fromDay_ = CBntTime().GetTodayText();
    if (err != 0) {
        if (err != ENOENT) {
            Say("cannot read " + stateFile_ + ": " + platform::ErrorText(err) +
                "; publishing from the next reading on");
        }
        ScanFolder(true);
        return;
    }
    std::size_t at = 0;
    int lineNumber = 0;
    while (at < text.size()) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos) {
            eol = text.size();  // a state file is replaced whole, but be lenient
        }
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (++lineNumber == 1) {
            if (line != kStateHeading && line != kStateHeadingV1) {
                Say(stateFile_ + " is not an offsets file; publishing from the next reading on");
                files_.clear();
                ScanFolder(true);
                return;
            }
            continue;
        }
        if (line.rfind(kFromWord, 0) == 0) {
            const std::string day = line.substr(std::strlen(kFromWord));
            if (day.size() == kDayTextSize && AllDigits(day)) {
                fromDay_ = day;
            }
            continue;
        }
        LoadFileLine(line);
    }
    ScanFolder(false);
}

void CMqttPublisher::LoadFileLine(const std::string& line) {
    char idHex[64] = {};
    long long acked = 0;
    unsigned long long device = 0, inode = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%lld %llu %llu %63s %n", &acked, &device, &inode, idHex,
                    &used) != 4) {
        return;
    }
    TrackedFile f;
    if (!Unhex(idHex, f.gatewayId) || !Unhex(std::string_view(line).substr(used), f.path) ||
        f.path.empty()) {
        return;
    }
    f.acked = f.sent = std::max(0LL, acked);
    platform::FileFacts now;
    const int e = platform::StatPath(f.path, now);
    if (e != 0) {
        Say(f.path + ": " + platform::ErrorText(e) + "; its unpublished readings are lost");
        stateDirty_ = true;
        return;
    }
    // 0 0: saved before the file could be looked at; what is there now is it.
    const bool known = device != 0 || inode != 0;
    f.device = known ? device : now.device;
    f.inode = known ? inode : now.inode;
    f.identityKnown = true;
    f.end = now.size;
    f.behindSinceMs = platform::NowMillis();  // at least since this start
    const std::string path = f.path;
    TrackedFile& kept = files_.insert_or_assign(path, std::move(f)).first->second;
    if (now.device != kept.device || now.inode != kept.inode) {
        Restart(kept, "was replaced by another file");
    } else if (now.size < kept.acked) {
        Restart(kept, "was cut by another program");
    }
}

void CMqttPublisher::ScanFolder(bool firstStart) {
    const char sep = platform::kPathSeparator;
    std::vector<std::string> years, months, names;
    platform::ListFolder(recordRoot_, years);
    int found = 0;
    for (const std::string& year : years) {
        if (year.size() != 4 || !AllDigits(year) || year < fromDay_.substr(0, 4)) {
            continue;
        }
        const std::string yearPath = recordRoot_ + sep + year;
        platform::ListFolder(yearPath, months);
        for (const std::string& month : months) {
            if (month.size() != 2 || !AllDigits(month) || year + month < fromDay_.substr(0, 6)) {
                continue;
            }
            const std::string monthPath = yearPath + sep + month;
            platform::ListFolder(monthPath, names);
            for (const std::string& name : names) {
                const std::string day = DayOfName(name);
                if (day.empty() || day < fromDay_ || day.compare(0, 6, year + month) != 0) {
                    continue;
                }
                const std::string path = monthPath + sep + name;
                platform::FileFacts facts;
                if (files_.count(path) != 0 || platform::StatPath(path, facts) != 0) {
                    continue;
                }
                TrackedFile f;
                f.path = path;
                f.gatewayId = GatewayOfName(name);
                f.idFromName = true;
                f.end = facts.size;
                f.acked = f.sent = firstStart ? facts.size : 0;
                f.behindSinceMs = platform::NowMillis();
                f.device = facts.device;
                f.inode = facts.inode;
                f.identityKnown = true;
                files_.emplace(path, std::move(f));
                found += firstStart || facts.size == 0 ? 0 : 1;
            }
        }
    }
    if (found > 0) {
        Say(std::to_string(found) +
            (found == 1 ? " day file the offsets did not name yet is"
                        : " day files the offsets did not name yet are") +
            " published from the start");
    }
    stateDirty_ = true;
}

void CMqttPublisher::SaveState() {
    if (stateTimer_ != 0) {
        loop_.CancelTimer(stateTimer_);
        stateTimer_ = 0;
    }
    std::string text = kStateHeading;
    text += '\n';
    text += kFromWord + fromDay_ + '\n';
    for (const auto& [path, f] : files_) {
        text += std::to_string(f.acked) + ' ' + std::to_string(f.device) + ' ' +
                std::to_string(f.inode) + ' ' + Hex(f.gatewayId) + ' ' + Hex(path) + '\n';
    }
    const int err = platform::ReplaceFile(stateFile_, text);
    lastSaveMs_ = platform::SteadyMillis();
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
    if (stateTimer_ != 0) {
        return;
    }
    // The first change after a quiet spell is kept at the end of this round of
    // the loop (a burst of acknowledgements is one round), later ones at most
    // every kStateSaveIntervalMs: a thread that gets the processor seldom
    // still keeps what it published before a kill -9 can come.
    const std::int64_t since = platform::SteadyMillis() - lastSaveMs_;
    stateTimer_ = loop_.StartTimer(
        since >= kStateSaveIntervalMs ? 0 : static_cast<int>(kStateSaveIntervalMs - since), [this] {
            stateTimer_ = 0;
            SaveState();
        });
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
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (fresh) {
            newNames_.push_back(NamedFile{id, path, gatewayId});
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
        wake = wakeArmed_;
        wakeArmed_ = false;
    }
    if (wake) {
        Wake();
    }
}

bool CMqttPublisher::Note(const NamedFile& name, const Write& w) {
    auto it = files_.find(name.path);
    const bool added = it == files_.end();
    if (added) {
        // A file the folder did not hold at the start: all of it is new.
        TrackedFile f;
        f.path = name.path;
        f.gatewayId = name.gatewayId;
        platform::FileFacts facts;
        if (platform::StatPath(f.path, facts) == 0) {
            f.device = facts.device;
            f.inode = facts.inode;
            f.identityKnown = true;
        }
        it = files_.emplace(name.path, std::move(f)).first;
    }
    TrackedFile& f = it->second;
    if (w.begin != f.end || !w.contiguous) {
        f.recheck = true;  // cut, replaced or written by someone else: the next read tells
    }
    if (f.acked >= f.end && w.end > f.end) {
        f.behindSinceMs = w.receivedMs != 0 ? w.receivedMs : platform::NowMillis();
    }
    f.end = w.end;
    if (w.marked && w.end > f.acked) {
        if (f.marks.size() >= kMaxMarksPerFile) {
            f.marks.pop_front();
        }
        f.marks.push_back(Mark{w.begin, w.end, w.receivedMs});
    }
    return added;
}

void CMqttPublisher::Restart(TrackedFile& f, const std::string& why) {
    Say(f.path + " " + why + "; publishing it again from its start");
    // Their acknowledgements still come and count as published; they move no
    // offset of the file's new content.
    for (const InFlight& m : f.inFlight) {
        if (const auto ref = midToFile_.find(m.mid); ref != midToFile_.end()) {
            ref->second.file = nullptr;
        }
    }
    f.inFlight.clear();
    f.marks.clear();
    CloseRead(f);
    f.acked = f.sent = 0;
    f.behindSinceMs = platform::NowMillis();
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
    DropFile(files_.find(f.path));
}

std::map<std::string, CMqttPublisher::TrackedFile>::iterator CMqttPublisher::DropFile(
    std::map<std::string, TrackedFile>::iterator it) {
    TrackedFile& f = it->second;
    CloseRead(f);
    for (const InFlight& m : f.inFlight) {
        if (const auto ref = midToFile_.find(m.mid); ref != midToFile_.end()) {
            ref->second.file = nullptr;
        }
    }
    ScheduleStateSave();
    return files_.erase(it);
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
    // No room: the turn would only move the cursor past a file that got nothing.
    if (!connected_ || files_.empty() || static_cast<int>(midToFile_.size()) >= kMaxInFlight) {
        return;
    }
    pumpStarted_ = std::chrono::steady_clock::now();
    sliceOver_ = false;
    // One round of the files at most, from the one after where the last turn
    // stopped, so a long catch-up of one file does not hold back the others;
    // a file that fails ends nothing (it is dropped after the round).
    // A gateway's messages come in order: a later day's file of a series waits
    // while an earlier one stopped short of what it had to send (in-flight
    // room, the slice's end, the link). One that has nothing whole to send,
    // or cannot be read, holds up nothing. The paths sort by day, so the first
    // such file of a series is its earliest.
    std::unordered_map<std::string_view, std::string_view> earliestBehind;
    for (const auto& [path, f] : files_) {
        if (f.stoppedShort) {
            const auto [day, series] = DayAndSeries(path);
            if (!day.empty()) {
                earliestBehind.emplace(series, day);
            }
        }
    }
    auto it = files_.upper_bound(cursor_);
    const std::size_t count = files_.size();
    for (std::size_t visited = 0; visited < count; ++visited) {
        if (it == files_.end()) {
            it = files_.begin();
        }
        cursor_ = it->first;
        const auto [day, series] = DayAndSeries(it->first);
        const auto earlier = day.empty() ? earliestBehind.end() : earliestBehind.find(series);
        if (earlier != earliestBehind.end() && earlier->second < day) {
            ++it;
            continue;
        }
        const bool more = PumpFile(it->second);
        it->second.stoppedShort = !more;
        ++it;
        if (!more || !connected_ || sliceOver_ ||
            static_cast<int>(midToFile_.size()) >= kMaxInFlight) {
            break;
        }
    }
    for (auto f = files_.begin(); f != files_.end();) {
        f = f->second.gone ? DropFile(f) : std::next(f);
    }
    UpdateWatch();
    if (sliceOver_) {
        SchedulePump();
    }
    CheckCaughtUp();
}

void CMqttPublisher::FileFailed(TrackedFile& f, int err) {
    CloseRead(f);
    const std::string why = platform::ErrorText(err);
    if (platform::IsMissingPath(err)) {
        Say(f.path + ": " + why + "; its unpublished readings are lost");
        f.gone = true;
        return;
    }
    if (why != f.failure) {
        Say(f.path + ": " + why + "; tried again every " +
            std::to_string(kUnreadableRetryMs / 1000) + " s");
        f.failure = why;
    }
    f.retryAtMs = platform::SteadyMillis() + kUnreadableRetryMs;
}

bool CMqttPublisher::OpenToRead(TrackedFile& f) {
    const bool foreign = f.recheck;
    f.recheck = false;
    platform::FileFacts facts;
    CloseRead(f);
    const int err = f.file.Open(f.path, facts);
    if (err != 0) {
        FileFailed(f, err);
        return false;
    }
    ++openReadFiles_;
    if (!f.failure.empty()) {
        Say(f.path + " can be read again");
        f.failure.clear();
    }
    if (f.identityKnown && (facts.device != f.device || facts.inode != f.inode)) {
        Restart(f, "was replaced by another file");
        return OpenToRead(f);
    }
    if (facts.size < f.acked) {
        Restart(f, "was cut by another program");
        return OpenToRead(f);
    }
    f.device = facts.device;
    f.inode = facts.inode;
    f.identityKnown = true;
    // The recorder's writes not yet handed over wait for their frames' ends
    // and times; after a write elsewhere, the file tells how far it goes.
    f.end = foreign ? facts.size : std::min(f.end, facts.size);
    return true;
}

bool CMqttPublisher::PumpFile(TrackedFile& f) {
    if (f.gone || (f.retryAtMs != 0 && platform::SteadyMillis() < f.retryAtMs)) {
        return true;
    }
    f.retryAtMs = 0;
    while (connected_) {
        if (static_cast<int>(midToFile_.size()) >= kMaxInFlight) {
            return false;
        }
        if (f.sent >= f.end && f.identityKnown && !f.recheck) {
            return true;
        }
        // Opened again, and looked at, only when a write did not go on where the
        // file ended: the recorder's appends cannot have replaced or cut it.
        if ((f.recheck || !f.file.IsOpen()) && !OpenToRead(f)) {
            return true;
        }
        if (f.sent >= f.end) {
            continue;
        }
        const int err = f.file.ReadAt(
            f.sent, static_cast<std::size_t>(std::min<long long>(kReadChunkBytes, f.end - f.sent)),
            readBuffer_);
        if (err != 0) {
            FileFailed(f, err);
            return true;
        }
        const int published = PublishChunk(f);
        if (published < 0) {
            return false;
        }
        if (static_cast<int>(midToFile_.size()) >= kMaxInFlight) {
            return false;
        }
        if (published == 0 || readBuffer_.size() < kReadChunkBytes) {
            if (f.sent >= f.end && openReadFiles_ > kMaxOpenReadFiles) {
                CloseRead(f);
            }
            return true;  // the rest is a record not yet whole, or nothing
        }
    }
    return false;
}

std::size_t CMqttPublisher::NextRecord(std::string_view buf, std::size_t from) const {
    const std::size_t end = RecordEnd(buf.substr(from));
    if (end != std::string_view::npos) {
        return from + end;
    }
    // A record longer than a whole read is no record the recorder wrote (a
    // quote that never closes, say): it ends at its first CR LF.
    if (from == 0 && buf.size() >= kReadChunkBytes) {
        const std::size_t crlf = buf.find("\r\n");
        return crlf == std::string_view::npos ? buf.size() : crlf + 2;
    }
    return std::string_view::npos;
}

const CMqttPublisher::Mark* CMqttPublisher::MarkAfter(const TrackedFile& f, long long offset) {
    // The marks before `offset` are those of messages in flight: few.
    for (const Mark& m : f.marks) {
        if (m.end > offset) {
            return &m;
        }
    }
    return nullptr;
}

int CMqttPublisher::PublishChunk(TrackedFile& f) {
    const std::string_view buf = readBuffer_;
    const std::size_t slash = f.path.find_last_of(platform::kPathSeparator);
    const std::string_view fileName =
        std::string_view(f.path).substr(slash == std::string::npos ? 0 : slash + 1);
    std::size_t pos = 0;  // in buf, at f.sent
    int published = 0;
    while (static_cast<int>(midToFile_.size()) < kMaxInFlight) {
        const Mark* mark = MarkAfter(f, f.sent);
        const bool frame = mark != nullptr && mark->begin <= f.sent;
        const long long limit = mark == nullptr ? f.end : frame ? mark->end : mark->begin;
        const std::size_t end =
            GatherMessage(f, buf, pos, limit, fileName,
                          frame ? std::optional<std::int64_t>(mark->receivedMs) : std::nullopt);
        if (end == pos) {
            break;  // no whole record here yet
        }
        if (!Publish(f, builder_.Finish(), f.sent + static_cast<long long>(end - pos))) {
            return -1;
        }
        pos = end;
        ++published;
        if (std::chrono::steady_clock::now() - pumpStarted_ >=
            std::chrono::microseconds(kPumpSliceMicros)) {
            sliceOver_ = true;
            return -1;
        }
    }
    return published;
}

std::size_t CMqttPublisher::GatherMessage(TrackedFile& f, std::string_view buf, std::size_t pos,
                                          long long limit, std::string_view fileName,
                                          std::optional<std::int64_t> receivedMs) {
    bool begun = false;
    std::size_t end = pos;
    while (true) {
        const std::size_t next = NextRecord(buf, end);
        if (next == std::string_view::npos) {
            break;
        }
        const long long recordEnd = f.sent + static_cast<long long>(next - pos);
        if (recordEnd > limit && end > pos) {
            break;
        }
        const std::size_t bodyEnd =
            next >= end + 2 && buf.substr(next - 2, 2) == "\r\n" ? next - 2 : next;
        const std::string_view record = buf.substr(end, bodyEnd - end);
        const bool reading = ReadReading(record, reading_);
        if (reading && f.idFromName) {
            f.gatewayId = reading_.gateway;
            f.idFromName = false;
        }
        if (!begun) {
            builder_.Begin(config_.clientId, fileName, f.gatewayId, receivedMs);
            begun = true;
        } else if (!receivedMs && (builder_.Readings() >= kMaxReadingsPerMessage ||
                                   (reading && reading_.time != builder_.LastTime()))) {
            // Without the frame's end at hand, a run of readings with one
            // time text stands for a frame.
            break;
        }
        const long long offset = f.sent + static_cast<long long>(end - pos);
        if (reading) {
            builder_.Add(reading_, offset);
            if (config_.retainLast) {
                PublishLastValue(f, fileName, offset);
            }
        } else {
            builder_.AddStray(record, offset);
        }
        end = next;
    }
    return end;
}

bool CMqttPublisher::Publish(TrackedFile& f, const std::string& payload, long long end) {
    const std::string topic = config_.topicPrefix + "/" + TopicLevel(f.gatewayId);
    int mid = 0;
    publishing_ = true;
    const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), config_.qos, false);
    publishing_ = false;
    if (rc != MOSQ_ERR_SUCCESS) {
        closePending_ = true;
        closeReason_ = mosquitto_strerror(rc);
        return false;
    }
    f.sent = end;
    f.inFlight.push_back(InFlight{mid, end, false});
    midToFile_[mid] = MidRef{&f};
    const auto early = std::find(takenEarly_.begin(), takenEarly_.end(), mid);
    if (early != takenEarly_.end()) {
        takenEarly_.erase(early);
        Taken(mid);
    }
    return true;
}

void CMqttPublisher::Taken(int mid) {
    const auto it = midToFile_.find(mid);
    if (it == midToFile_.end()) {
        if (publishing_) {
            takenEarly_.push_back(mid);
        }
        return;  // of a link given up
    }
    TrackedFile* const file = it->second.file;
    midToFile_.erase(it);
    ++published_;
    if (file == nullptr) {  // of a file started again or dropped
        SchedulePump();
        return;
    }
    TrackedFile& f = *file;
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
    while (!f.marks.empty() && f.marks.front().end <= f.acked) {
        f.marks.pop_front();
    }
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
    // A program that goes without a clean stop (kill -9, a crash, a lost
    // computer) shows as offline once the broker misses it.
    const std::string statusTopic = StatusTopic();
    mosquitto_will_set(client_, statusTopic.c_str(), static_cast<int>(std::strlen(kOffline)),
                       kOffline, 1, true);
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
        certificateProblem_.clear();
        if (rc == MOSQ_ERR_SUCCESS) {
            // A context of our own, for the verify hook above: TLS 1.2 or
            // later, the CA, and the broker's name or address checked by openssl.
            if (sslContext_ == nullptr) {
                sslContext_ = MakeTlsContext(config_.caFile, config_.host, &certificateProblem_);
            }
            rc = sslContext_ == nullptr
                     ? MOSQ_ERR_TLS
                     : mosquitto_void_option(client_, MOSQ_OPT_SSL_CTX, sslContext_);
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
    // The library's own line says more (a certificate that failed, say), and
    // openssl's words for a certificate most.
    if (!certificateProblem_.empty()) {
        why += " (the broker's certificate: " + certificateProblem_ + ")";
        certificateProblem_.clear();
    } else if (!lastLibraryError_.empty()) {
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
        // Its day is over and published; the look at the folder at a start
        // begins after it.
        const std::string day = DayOfName(FileName(f->path));
        if (!day.empty() && day < today) {
            fromDay_ = std::max(fromDay_, NextDay(day));
        }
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
    p.PublishStatus(kOnline);
    p.SchedulePump();
}

std::string CMqttPublisher::StatusTopic() const {
    return config_.topicPrefix + "/" + kStatusLevel + "/" + TopicLevel(config_.clientId);
}

void CMqttPublisher::PublishStatus(const char* state) {
    // Not one of the day files' messages: its acknowledgement is no line's.
    const std::string topic = StatusTopic();
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(std::strlen(state)), state,
                      1, true);
}

void CMqttPublisher::PublishLastValue(const TrackedFile& f, std::string_view fileName,
                                      long long offset) {
    lastBuilder_.Begin(config_.clientId, fileName, f.gatewayId, std::nullopt);
    lastBuilder_.Add(reading_, offset);
    const std::string payload = lastBuilder_.Finish();
    const std::string topic = config_.topicPrefix + "/" + kLastLevel + "/" +
                              TopicLevel(f.gatewayId) + "/" + TopicLevel(reading_.key);
    // At QoS 0, outside the in-flight count: the next reading of the sensor
    // replaces a value that a lost link took with it.
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 0, true);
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
    if (!waiting_.empty() && s.lagSeconds == 0) {
        // The thread has not had a moment to take them: as old as the first.
        s.lagSeconds = static_cast<double>(std::max<std::int64_t>(
                           0, platform::NowMillis() - waiting_.front().receivedMs)) /
                       1000.0;
    }
    return s;
}

std::string MetricsSeries(const PublisherStatus& s, bool configOk) {
    std::string out;
    out += "# HELP stowline_mqtt_config_ok 1 when the Mqtt settings were taken, 0 when refused.\n";
    out += "# TYPE stowline_mqtt_config_ok gauge\n";
    out += "stowline_mqtt_config_ok " + std::to_string(configOk ? 1 : 0) + "\n";
    out += "# HELP stowline_mqtt_connected 1 while connected to the broker, else 0.\n";
    out += "# TYPE stowline_mqtt_connected gauge\n";
    out += "stowline_mqtt_connected " + std::to_string(s.connected ? 1 : 0) + "\n";
    out += "# HELP stowline_mqtt_published_total Messages the broker has taken since the start.\n";
    out += "# TYPE stowline_mqtt_published_total counter\n";
    out += "stowline_mqtt_published_total " + std::to_string(s.published) + "\n";
    out += "# HELP stowline_mqtt_backlog_bytes Day file bytes not yet taken by the broker.\n";
    out += "# TYPE stowline_mqtt_backlog_bytes gauge\n";
    out += "stowline_mqtt_backlog_bytes " + std::to_string(s.backlogBytes) + "\n";
    out +=
        "# HELP stowline_mqtt_lag_seconds Age of the oldest day file line not yet taken by the "
        "broker, 0 when none.\n";
    out += "# TYPE stowline_mqtt_lag_seconds gauge\n";
    char lag[32];
    std::snprintf(lag, sizeof lag, "%.3f", s.lagSeconds);
    out += std::string("stowline_mqtt_lag_seconds ") + lag + "\n";
    return out;
}

std::string CMqttPublisher::MetricsText() const {
    return MetricsSeries(Status(), true);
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

std::unique_ptr<IReadingsOutput> StartPublisher(const StartupSettings& settings,
                                                const std::string& settingsFile) {
    const std::size_t slash = settingsFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : settingsFile.substr(0, slash + 1);
    ConfigResult r = ResolveConfig(settings.mqtt, platform::HostName(), settings.portText, folder);
    if (!r.enabled) {
        return nullptr;
    }
    if (!r.error.empty()) {
        Say("off: " + r.error);
        return std::make_unique<COutputOff>(r.error);
    }
    const std::string root = settings.backupFolder + "Korvane";
    platform::MakeFolder(root);
    std::string stateFile = CMqttPublisher::StateFileFor(root + "/", r.config.clientId);
    auto publisher = std::make_unique<CMqttPublisher>(std::move(r.config), std::move(stateFile));
    publisher->Start();
    return publisher;
}

}  // namespace stowline::mqtt
