#include "recording/recorder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/day_file.h"
#include "platform/program_folder.h"
#include "platform/text_codec.h"
#include "recording/bnt_time.h"

namespace stowline {
namespace {

using platform::DayFile;

// A batch holds at most this many bytes or day files before its frames so far
// are written (at a frame's end): what one turn gathers stays small.
constexpr std::size_t kMaxBatchBytes = 1 << 20;
constexpr std::size_t kMaxBatchFiles = 1024;

// A day file's path, and where in it the three folders above it end, so that
// they can be made when the open says they are missing.
struct DayPaths {
    std::string file;
    std::size_t rootEnd = 0;
    std::size_t yearEnd = 0;
    std::size_t monthEnd = 0;
};

// Characters that must never reach a file name: they could select another
// folder (slash, backslash) or are refused by the file systems users copy to.
bool AllowedInFileName(unsigned char c) {
    if (c < 0x20) {
        return false;
    }
    switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return false;
        default:
            return true;
    }
}

bool ValidGatewayId(const std::string& id) {
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return AllowedInFileName(static_cast<unsigned char>(c)); });
}

// The day's part of every path: built when the second (or the backup folder,
// or TZ) changes, not for every call; a frame makes several calls.
struct DayPrefix {
    std::int64_t second = -1;
    std::string backupFolder;
    std::string tz;
    bool hadTz = false;
    DayPaths prefix;  // file: the month folder, separator, day and "_"
};

// `now` is the caller's reading of the clock, so a call reads it once.
const DayPaths& DayPrefixFor(DayPrefix& cache, const std::string& backupFolder, std::int64_t now) {
    const char* tz = std::getenv("TZ");
    if (now != cache.second || backupFolder != cache.backupFolder ||
        (tz != nullptr) != cache.hadTz || (tz != nullptr && cache.tz != tz)) {
        const std::string day = CBntTime().GetTodayText();
        DayPaths& p = cache.prefix;
        const char sep = platform::kPathSeparator;
        p.file = backupFolder + "Korvane";
        p.rootEnd = p.file.size();
        p.file.append(1, sep).append(day.substr(0, std::min<std::size_t>(4, day.size())));
        p.yearEnd = p.file.size();
        p.file.append(1, sep).append(day.size() > 4 ? day.substr(4, 2) : std::string());
        p.monthEnd = p.file.size();
        p.file.append(1, sep).append(day).append("_");
        cache.second = now;
        cache.backupFolder = backupFolder;
        cache.hadTz = tz != nullptr;
        cache.tz = tz != nullptr ? tz : "";
    }
    return cache.prefix;
}

DayPaths BuildPaths(DayPrefix& cache, const std::string& backupFolder, std::int64_t now,
                    const std::string& gatewayId, int bySensor, int recordPos, int valuePos) {
    // One day stamp for the whole call, so all its lines go to one day.
    DayPaths p = DayPrefixFor(cache, backupFolder, now);
    // The ID holds frame bytes, one character per byte; file names are UTF-8.
    platform::AppendLatin1AsUtf8(p.file, gatewayId);
    if (bySensor == 1) {
        p.file += '_';
        p.file += std::to_string(static_cast<std::int64_t>(recordPos) + 1);
        p.file += '_';
        p.file += std::to_string(static_cast<std::int64_t>(valuePos) + 1);
    }
    p.file += ".csv";
    return p;
}

// The lines' bytes as they go to disk: each byte as it is, LF as CR LF.
void AppendCrLf(std::string& out, const std::vector<std::string>& lines, int count) {
    const std::size_t n = count <= 0 ? 0 : std::min(lines.size(), static_cast<std::size_t>(count));
    std::size_t size = out.size() + n;  // a line has one LF as a rule
    for (std::size_t i = 0; i < n; ++i) {
        size += lines[i].size();
    }
    if (size > out.capacity()) {
        // Grown by at least half again: a frame appends to the same bytes once a record.
        out.reserve(std::max(size, out.capacity() + out.capacity() / 2));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char* at = lines[i].data();
        const char* const end = at + lines[i].size();
        while (at < end) {
            const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            if (lf == nullptr) {
                out.append(at, end);
                break;
            }
            out.append(at, static_cast<const char*>(lf)).append("\r\n");
            at = static_cast<const char*>(lf) + 1;
        }
    }
}

std::string LockReason(int err) {
    if (platform::IsHeldByAnother(err)) {
        return "locked by another program (" + platform::ErrorText(err) + ")";
    }
    return "cannot be locked (" + platform::ErrorText(err) + ")";
}

// Opens and locks the day file. The folders are made only when the open says
// they are missing, then the open is tried once more. The reason of a
// failure, "" on success.
std::string OpenDayFile(const DayPaths& p, DayFile& file) {
    int err = file.Open(p.file);
    int folderErr = 0;
    if (platform::IsMissingPath(err)) {
        for (const std::size_t folderEnd : {p.rootEnd, p.yearEnd, p.monthEnd}) {
            const int e = platform::MakeFolder(p.file.substr(0, folderEnd));
            if (folderErr == 0) {
                folderErr = e;
            }
        }
        err = file.Open(p.file);
    }
    if (err != 0) {
        // Windows refuses the open itself to a file another program writes
        // (the share mode is its lock): said as a lock held, as on Linux. A
        // folder that could not be made says more than the open that followed.
        return platform::IsHeldByAnother(err)
                   ? LockReason(err)
                   : platform::ErrorText(platform::IsMissingPath(err) && folderErr != 0 ? folderErr
                                                                                        : err);
    }
    err = file.Lock();
    if (err != 0) {
        file.Close();
        return LockReason(err);
    }
    return {};
}

// Closes the file: the reason of a failure, "" on success.
std::string CloseDayFile(DayFile& file) {
    const int err = file.Close();
    return err != 0 ? "close failed (" + platform::ErrorText(err) + ")" : std::string();
}

std::string WriteFailure(int err) {
    return "write failed (" + platform::ErrorText(err) + ")";
}

bool RejectInvalidId(IRecordEnv& env, const DayPaths& p, const std::string& gatewayId) {
    if (ValidGatewayId(gatewayId)) {
        return false;
    }
    env.ReportFileError(p.file, "the gateway ID holds a character not allowed in a file name (" +
                                    platform::ErrorText(platform::kInvalidNameError) + ")");
    return true;
}

}  // namespace

struct CFileRecordSink::Impl {
    // The lines gathered for one day file, and which frames they came from.
    struct Pending {
        DayPaths paths;
        std::string bytes;
        std::string gatewayId;  // for the observer
        // Each frame that wrote here (also with no line: its file is made),
        // in order, with where its bytes end.
        std::vector<std::pair<std::size_t, std::size_t>> frames;
    };

    explicit Impl(IRecordEnv& e) : env(e) {}

    // A frame whose lines in this file could not be written: marked, and
    // reported as it would have been alone.
    void Fail(const Pending& p, std::size_t frameNumber, const std::string& reason) {
        if (failed.size() <= frameNumber) {
            failed.resize(frameNumber + 1, false);
        }
        failed[frameNumber] = true;
        env.ReportFileError(p.paths.file, reason);
    }
    void FailAll(const Pending& p, const std::string& reason) {
        for (const auto& f : p.frames) {
            Fail(p, f.first, reason);
        }
    }

    // One write of everything gathered. When it fails, each frame's part is
    // tried on its own (the file is cut back after a failed write, so no line
    // is torn), so that the frames that fit are kept and only the others fail.
    void WriteFrames(const Pending& p, DayFile& file) {
        int err = file.Append(p.bytes.data(), p.bytes.size());
        if (err == 0) {
            Tell(p, file, 0, p.bytes.size());
            return;
        }
        std::size_t begin = 0;
        for (const auto& [frameNumber, end] : p.frames) {
            if (end > begin) {
                err = p.frames.size() > 1 ? file.Append(p.bytes.data() + begin, end - begin) : err;
                if (err == 0) {
                    Tell(p, file, begin, end);
                } else {
                    Fail(p, frameNumber, WriteFailure(err));
                }
            }
            begin = end;
        }
    }

    // The observer hears of each frame's lines apart (one message a frame for
    // the broker output), bytes [begin, end) of p.bytes just written.
    void Tell(const Pending& p, const DayFile& file, std::size_t begin, std::size_t end) const {
        if (observer == nullptr) {
            return;
        }
        const long long fileEnd = file.EndOffset();
        if (fileEnd < 0) {
            return;
        }
        const long long start = fileEnd - static_cast<long long>(end - begin);
        std::size_t from = 0;
        for (const auto& f : p.frames) {
            const std::size_t to = f.second;
            if (to > from && from >= begin && to <= end) {
                observer->DayFileWritten(p.paths.file, p.gatewayId,
                                         start + static_cast<long long>(from - begin),
                                         start + static_cast<long long>(to - begin));
            }
            from = to;
        }
    }

    // Opens, locks, writes and closes each day file gathered so far, in order
    // of first use; the frames whose lines could not be written are marked.
    // The entries are taken out first: a report may run code that records.
    void Flush() {
        std::vector<Pending> writing;
        writing.swap(pending);
        index.clear();
        lastIndex = kNone;
        gatheredBytes = 0;
        for (Pending& p : writing) {
            DayFile file;
            if (const std::string failure = OpenDayFile(p.paths, file); !failure.empty()) {
                FailAll(p, failure);
            } else {
                if (!p.bytes.empty()) {
                    WriteFrames(p, file);
                }
                if (const std::string closing = CloseDayFile(file); !closing.empty()) {
                    FailAll(p, closing);
                }
            }
            p.bytes.clear();
            spareBytes.push_back(std::move(p.bytes));
        }
        if (pending.empty()) {
            writing.clear();
            pending.swap(writing);  // its room kept for the next batch
        }
    }

    // The pending entry for the file, made on first use; kNone for an ID that
    // cannot name a file (reported).
    std::size_t EntryFor(const std::string& gatewayId, int bySensor, int recordPos, int valuePos) {
        const bool perGateway = bySensor != 1;
        const std::int64_t second = platform::NowSeconds();
        if (perGateway && lastIndex != kNone && lastSecond == second && lastGateway == gatewayId) {
            return lastIndex;
        }
        DayPaths p = BuildPaths(dayPrefix, env.BackupFolder(), second, gatewayId, bySensor,
                                recordPos, valuePos);
        if (RejectInvalidId(env, p, gatewayId)) {
            return kNone;
        }
        std::size_t at;
        if (auto it = index.find(p.file); it != index.end()) {
            at = it->second;
        } else {
            at = pending.size();
            Pending entry{std::move(p), {}, gatewayId, {}};
            if (!spareBytes.empty()) {
                entry.bytes = std::move(spareBytes.back());
                spareBytes.pop_back();
            }
            index.emplace(entry.paths.file, at);
            pending.push_back(std::move(entry));
        }
        if (perGateway) {
            lastGateway = gatewayId;
            lastSecond = second;
            lastIndex = at;
        }
        return at;
    }

    void Append(std::size_t at, const std::vector<std::string>& lines, int count) {
        Pending& p = pending[at];
        const std::size_t before = p.bytes.size();
        AppendCrLf(p.bytes, lines, count);
        gatheredBytes += p.bytes.size() - before;
        if (p.frames.empty() || p.frames.back().first != frame) {
            p.frames.emplace_back(frame, p.bytes.size());
        } else {
            p.frames.back().second = p.bytes.size();
        }
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    IRecordEnv& env;
    DayPrefix dayPrefix;  // the day's part of the paths, of the last second
    IDayFileObserver* observer = nullptr;
    bool inFrame = false;
    int batchDepth = 0;
    std::size_t frame = 0;                // the number of the frame being gathered, in its batch
    std::vector<bool> failed;             // by frame number
    std::vector<Pending> pending;         // in order of first use
    std::vector<std::string> spareBytes;  // the room of earlier batches' bytes, for the next
    std::unordered_map<std::string, std::size_t> index;
    std::size_t gatheredBytes = 0;
    // The per-gateway file of the last call: the other records of a frame, and
    // the next frames of the same gateway, go to the same file (in the same
    // second, so the same day) without building its path again.
    std::string lastGateway;
    std::int64_t lastSecond = -1;
    std::size_t lastIndex = kNone;
};

CFileRecordSink::CFileRecordSink(IRecordEnv& env) : impl_(std::make_unique<Impl>(env)) {}

CFileRecordSink::~CFileRecordSink() {
    if (impl_->inFrame) {
        EndFrame();
    }
    if (impl_->batchDepth > 0) {
        impl_->batchDepth = 1;
        std::vector<bool> failed;
        EndBatch(failed);
    }
}

void CFileRecordSink::SetObserver(IDayFileObserver* observer) {
    impl_->observer = observer;
}

void CFileRecordSink::BeginBatch() {
    Impl& im = *impl_;
    if (im.batchDepth++ == 0) {
        im.frame = 0;
        im.failed.clear();
    }
}

void CFileRecordSink::EndBatch(std::vector<bool>& failed) {
    Impl& im = *impl_;
    failed.clear();
    if (im.batchDepth == 0 || --im.batchDepth > 0) {
        return;
    }
    im.Flush();
    failed.swap(im.failed);
    im.failed.clear();
    im.frame = 0;
}

void CFileRecordSink::BeginFrame() {
    Impl& im = *impl_;
    if (!im.inFrame) {
        im.inFrame = true;
        if (im.batchDepth == 0) {
            im.frame = 0;
            im.failed.clear();
        }
        im.failed.resize(im.frame + 1, false);
    }
}

bool CFileRecordSink::EndFrame() {
    Impl& im = *impl_;
    if (!im.inFrame) {
        return true;
    }
    im.inFrame = false;
    if (im.batchDepth > 0) {
        ++im.frame;
        if (im.gatheredBytes > kMaxBatchBytes || im.pending.size() > kMaxBatchFiles) {
            im.Flush();  // at a frame's end: the frames' results are kept all the same
        }
        return true;
    }
    im.Flush();
    const bool ok = im.frame >= im.failed.size() || !im.failed[im.frame];
    im.failed.clear();
    return ok;
}

bool CFileRecordSink::AppendRecords(const std::string& gatewayId,
                                    const std::vector<std::string>& lines, int bySensor,
                                    int recordPos, int valuePos, int count) {
    Impl& im = *impl_;
    if (!im.inFrame) {
        // A frame of one call, so that the observer hears of it too.
        BeginFrame();
        const bool appended = AppendRecords(gatewayId, lines, bySensor, recordPos, valuePos, count);
        return EndFrame() && appended;
    }
    const std::size_t at = im.EntryFor(gatewayId, bySensor, recordPos, valuePos);
    if (at == Impl::kNone) {
        return false;
    }
    im.Append(at, lines, count);
    return true;
}

}  // namespace stowline
