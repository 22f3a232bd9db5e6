#include "core/collector.h"

#include <cstdlib>
#include <utility>

#include "platform/program_folder.h"
#include "platform/stderr_line.h"
#ifdef STOWLINE_WITH_MQTT
#include "mqtt/publisher.h"
#endif

namespace stowline {

CCollector::CCollector(platform::IEventLoop& loop, IServerWindow& window, ICollectorHost& host,
                       std::string programFolder)
    : loop_(loop),
      window_(window),
      host_(host),
      programFolder_(programFolder.empty() ? platform::ProgramFolder() : std::move(programFolder)),
      server_(loop, window),
      sink_(static_cast<IRecordEnv&>(*this)),
      protocol_(noTrace_, server_, recorded_, *this),
      timers_(loop, server_) {}

CCollector::~CCollector() {
    Stop();
}

const StartupSettings& CCollector::LoadSettings() {
    server_.EmptyGatewayIds();
    startup_ = OpenStartupSettings(ini_, programFolder_);
    backupFolder_ = startup_.backupFolder;
    options_.saveBySensors = startup_.saveBySensors;
    options_.saveAsUnixFormat = startup_.saveAsUnixFormat;
    CAccessRules rules(startup_.allowFrom, startup_.maxConnectionsPerAddress);
    for (const std::string& problem : rules.Problems()) {
        platform::ReportOnStderr(problem);
        ini_.AddNote(problem);
    }
    server_.SetAccessRules(std::move(rules));
    std::string problem;
    server_.SetMaxConnections(MaxConnectionsFromText(startup_.maxConnections, problem));
    if (!problem.empty()) {
        platform::ReportOnStderr(problem);
        ini_.AddNote(problem);
    }
    return startup_;
}

void CCollector::Serve() {
    protocol_.OnInitDialog();
    server_.SetFrameProcessor(&protocol_);
    server_.SetStaleMinutes(startup_.staleMinutes);
    // No setting: the fault tests' way to make the grace and StaleMinutes'
    // minute last seconds, so that they do not wait out minutes.
    if (const char* minuteMs = std::getenv("STOWLINE_TEST_MINUTE_MS")) {
        const long ms = std::strtol(minuteMs, nullptr, 10);
        if (ms > 0) {
            server_.SetMinuteMs(ms);
        }
    }
    server_.ResetConnectionState();
    // The Port box's text counts as changed once at start, so "Port" is
    // written back even when it is the same.
    StorePortText(ini_, window_.PortBoxText());
#ifdef STOWLINE_WITH_MQTT
    // Before listening, so that it hears of the first frame's write.
    output_ = mqtt::StartPublisher(startup_, ini_.FileName());
    sink_.SetObserver(output_.get());
#endif
    server_.StartListening();
    metrics_ = StartMetrics(loop_, server_, startup_.metricsPort, startup_.metricsAddress,
                            [this] { return output_ ? output_->MetricsText() : std::string(); });
    timers_.Start();
}

std::string CCollector::StatusLines() const {
    std::string lines;
    const auto add = [&lines](const std::string& line) {
        if (!line.empty()) {
            lines += (lines.empty() ? "" : "\n") + line;
        }
    };
    for (const std::string& note : ini_.Notes()) {
        add(note);
    }
    add(server_.AccessRules().Text());
    add(OutputStatus());
    return lines;
}

void CCollector::Stop() {
    metrics_.reset();
    timers_.Stop();
    server_.SetFrameProcessor(nullptr);
    server_.CloseAll();
    sink_.SetObserver(nullptr);
    output_.reset();  // its offsets saved
    if (listening_) {
        platform::SetEventListener({});
        listening_ = false;
    }
}

void CCollector::ListenToEvents(platform::EventListener listener) {
    listening_ = static_cast<bool>(listener);
    platform::SetEventListener(std::move(listener));
}

void CCollector::ReportFileError(const std::string& path, const std::string& reason) {
    // At most once a second, whichever window (or none) shows it: a full disk
    // fails every file at once, and the line names the first and counts the others.
    platform::ReportEvent("file error", "file error: " + path + ": " + reason, 1, {path, "files"});
    host_.ReportFileError(path, reason);
}

}  // namespace stowline
