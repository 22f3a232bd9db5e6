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

// More day files than this open at once inside one frame are written out and
// closed first. A per-sensor frame names up to 192 files; held all at once
// beside 99 connections they would pass a limit of 256 open files.
constexpr std::size_t kMaxOpenFiles = 32;

// The folders of a day, made when a file's open says they are missing.
struct DayFolders {
    std::string root;
    std::string year;
    std::string month;
    std::string filePrefix;  // month + separator + day + "_"
};

struct DayPaths {
    const DayFolders* folders;  // the cached ones: valid for the call
    std::string file;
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
    DayFolders folders;
};

// `now` is the caller's reading of the clock, so a call reads it once.
const DayFolders& DayPrefixFor(const std::string& backupFolder, std::int64_t now) {
    static DayPrefix cache;
    const char* tz = std::getenv("TZ");
    if (now != cache.second || backupFolder != cache.backupFolder ||
        (tz != nullptr) != cache.hadTz || (tz != nullptr && cache.tz != tz)) {
        const std::string day = CBntTime().GetTodayText();
        DayFolders& p = cache.folders;
        p.root = backupFolder + "Korvane";
        const char sep = platform::kPathSeparator;
        p.year = p.root + sep + day.substr(0, std::min<std::size_t>(4, day.size()));
        p.month = p.year + sep + (day.size() > 4 ? day.substr(4, 2) : std::string());
        p.filePrefix = p.month + sep + day + "_";
        cache.second = now;
        cache.backupFolder = backupFolder;
        cache.hadTz = tz != nullptr;
        cache.tz = tz != nullptr ? tz : "";
    }
    return cache.folders;
}

DayPaths BuildPaths(const std::string& backupFolder, std::int64_t now, const std::string& gatewayId,
                    int bySensor, int recordPos, int valuePos) {
    // One day stamp for the whole call, so all its lines go to one day.
    const DayFolders& day = DayPrefixFor(backupFolder, now);
    DayPaths p{&day, day.filePrefix};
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
// they are missing, then the open is tried once more.
bool OpenDayFile(IRecordEnv& env, const DayPaths& p, DayFile& file) {
    int err = file.Open(p.file);
    int folderErr = 0;
    if (platform::IsMissingPath(err)) {
        for (const std::string* folder : {&p.folders->root, &p.folders->year, &p.folders->month}) {
            const int e = platform::MakeFolder(*folder);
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
        env.ReportFileError(
            p.file, platform::IsHeldByAnother(err)
                        ? LockReason(err)
                        : platform::ErrorText(
                              platform::IsMissingPath(err) && folderErr != 0 ? folderErr : err));
        return false;
    }
    err = file.Lock();
    if (err != 0) {
        file.Close();
        env.ReportFileError(p.file, LockReason(err));
        return false;
    }
    return true;
}

// Writes the gathered bytes and closes; reports the first failure. A write
// that went through is told to the observer, if there is one.
bool WriteAndClose(IRecordEnv& env, const std::string& path, DayFile& file,
                   const std::string& bytes, IDayFileObserver* observer = nullptr,
                   const std::string& gatewayId = {}) {
    if (!bytes.empty()) {
        const int err = file.Append(bytes.data(), bytes.size());
        if (err != 0) {
            file.Close();
            env.ReportFileError(path, "write failed (" + platform::ErrorText(err) + ")");
            return false;
        }
        if (observer != nullptr) {
            const long long end = file.EndOffset();
            if (end >= 0) {
                observer->DayFileWritten(path, gatewayId,
                                         end - static_cast<long long>(bytes.size()), end);
            }
        }
    }
    const int err = file.Close();
    if (err != 0) {
        env.ReportFileError(path, "close failed (" + platform::ErrorText(err) + ")");
        return false;
    }
    return true;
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

bool AppendRecords(IRecordEnv& env, const std::string& gatewayId,
                   const std::vector<std::string>& lines, int bySensor, int recordPos, int valuePos,
                   int count) {
    const DayPaths p = BuildPaths(env.BackupFolder(), platform::NowSeconds(), gatewayId, bySensor,
                                  recordPos, valuePos);
    if (RejectInvalidId(env, p, gatewayId)) {
        return false;
    }
    std::string bytes;
    AppendCrLf(bytes, lines, count);
    DayFile file;
    if (!OpenDayFile(env, p, file)) {
        return false;
    }
    return WriteAndClose(env, p.file, file, bytes);
}

struct CFileRecordSink::Impl {
    struct Pending {
        std::string path;
        DayFile file;
        std::string bytes;
        std::string gatewayId;  // for the observer
    };

    explicit Impl(IRecordEnv& e) : env(e) {}

    // Writes and closes every file of the frame so far; false if any failed.
    bool Flush() {
        bool ok = true;
        for (Pending& p : pending) {
            ok = WriteAndClose(env, p.path, p.file, p.bytes, observer, p.gatewayId) && ok;
            p.bytes.clear();
            spareBytes.push_back(std::move(p.bytes));
        }
        pending.clear();
        index.clear();
        lastIndex = kNone;
        return ok;
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    IRecordEnv& env;
    IDayFileObserver* observer = nullptr;
    bool inFrame = false;
    bool frameFailed = false;
    std::vector<Pending> pending;         // in order of first use within the frame
    std::vector<std::string> spareBytes;  // the room of earlier frames' bytes, for the next
    std::unordered_map<std::string, std::size_t> index;
    // The per-gateway file of the frame's last call: the other records of a
    // frame go to the same file (in the same second, so the same day) without
    // building its path again.
    std::string lastGateway;
    std::int64_t lastSecond = -1;
    std::size_t lastIndex = kNone;
};

CFileRecordSink::CFileRecordSink(IRecordEnv& env) : impl_(std::make_unique<Impl>(env)) {}

CFileRecordSink::~CFileRecordSink() {
    if (impl_->inFrame) {
        EndFrame();
    }
}

void CFileRecordSink::SetObserver(IDayFileObserver* observer) {
    impl_->observer = observer;
}

void CFileRecordSink::BeginFrame() {
    if (!impl_->inFrame) {
        impl_->inFrame = true;
        impl_->frameFailed = false;
    }
}

bool CFileRecordSink::EndFrame() {
    if (!impl_->inFrame) {
        return true;
    }
    const bool ok = impl_->Flush() && !impl_->frameFailed;
    impl_->inFrame = false;
    impl_->frameFailed = false;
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
    const bool perGateway = bySensor != 1;
    const std::int64_t second = platform::NowSeconds();
    if (perGateway && im.lastIndex != Impl::kNone && im.lastSecond == second &&
        im.lastGateway == gatewayId) {
        AppendCrLf(im.pending[im.lastIndex].bytes, lines, count);
        return true;
    }
    DayPaths p =
        BuildPaths(im.env.BackupFolder(), second, gatewayId, bySensor, recordPos, valuePos);
    if (RejectInvalidId(im.env, p, gatewayId)) {
        return false;
    }
    const auto remember = [&](std::size_t at) {
        if (perGateway) {
            im.lastGateway = gatewayId;
            im.lastSecond = second;
            im.lastIndex = at;
        }
    };
    if (auto it = im.index.find(p.file); it != im.index.end()) {
        AppendCrLf(im.pending[it->second].bytes, lines, count);
        remember(it->second);
        return true;
    }
    if (im.pending.size() >= kMaxOpenFiles && !im.Flush()) {
        im.frameFailed = true;
    }
    DayFile file;
    if (!OpenDayFile(im.env, p, file)) {
        return false;
    }
    Impl::Pending entry{std::move(p.file), std::move(file), {}, {}};
    if (im.observer != nullptr) {
        entry.gatewayId = gatewayId;
    }
    if (!im.spareBytes.empty()) {
        entry.bytes = std::move(im.spareBytes.back());
        im.spareBytes.pop_back();
    }
    AppendCrLf(entry.bytes, lines, count);
    im.index.emplace(entry.path, im.pending.size());
    remember(im.pending.size());
    im.pending.push_back(std::move(entry));
    return true;
}

}  // namespace stowline
