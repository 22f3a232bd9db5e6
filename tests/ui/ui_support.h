#pragma once
// Shared by the window tests: the application object, temporary program
// folders, a recorder of message boxes, Setup.ini reading.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/collector.h"
#include "platform/message_box.h"
#include "protocol/interfaces.h"
#include "protocol/txrx_monitor.h"
#include "recording/record_sink.h"
#include "settings/lang_ini.h"
#include "ui/stw_setup_dlg.h"

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace stowline::test {

inline void EnsureApp() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "stowline_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives for the whole test run
    }
}

struct RecordedBox {
    std::string text;
    platform::MessageIcon icon;
    bool fileError;
};

// Records boxes instead of showing them.
class RecordingBoxes : public platform::IMessageBoxes {
  public:
    void ShowMessage(const std::string& text, platform::MessageIcon icon) override {
        boxes.push_back({text, icon, false});
        // A modal box runs a nested loop until it is closed: whileOpen stands for it.
        deepest = std::max(deepest, ++depth);
        if (whileOpen) {
            whileOpen(text);
        }
        --depth;
    }
    void ShowFileError(const std::string& path, const std::string& reason) override {
        boxes.push_back({path + ": " + reason, platform::MessageIcon::Critical, true});
    }
    // Does not block: no nested loop.
    void ShowNotice(const std::string& text) override {
        boxes.push_back({text, platform::MessageIcon::None, false});
        ++notices;
    }
    // Records the question and gives `answer`.
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return answer;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes)
            t.push_back(b.text);
        return t;
    }
    std::vector<RecordedBox> boxes;
    std::vector<std::string> questions;
    bool answer = false;
    std::function<void(const std::string&)> whileOpen;
    int depth = 0;
    int deepest = 0;
    int notices = 0;
};

inline std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return f.readAll().toStdString();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// The value of a key in Setup.ini's [setup] as the file holds it now, or
// "<absent>".
inline std::string IniValue(const std::string& iniPath, const std::string& key) {
    std::string text = ReadFile(iniPath);
    std::string found = "<absent>";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(key + "=", 0) == 0)
            found = line.substr(key.size() + 1);
        pos = end + 1;
    }
    return found;
}

// A program folder of the test's own: the built images (from res/), and the
// Setup.ini given.
class ProgramFolder {
  public:
    explicit ProgramFolder(const std::string& setupIni = std::string(),
                           const std::vector<std::string>& leaveOut = {}) {
        QDir res(QStringLiteral(STOWLINE_SOURCE_DIR "/res"));
        for (const QString& name : res.entryList({"*.gif", "*.jpg", "*.png"}, QDir::Files)) {
            bool skip = false;
            for (const auto& l : leaveOut)
                skip = skip || name.toStdString() == l;
            if (!skip)
                QFile::copy(res.filePath(name), dir_.filePath(name));
        }
        if (!setupIni.empty())
            WriteFile(Ini(), setupIni);
    }
    // With the trailing "/".
    std::string Path() const { return dir_.path().toStdString() + "/"; }
    std::string Ini() const { return Path() + "Setup.ini"; }

  private:
    QTemporaryDir dir_;
};

// The main window as the Save-option page sees it, on a Setup.ini of its own.
class FakeSetupHost : public ISetupPageHost {
  public:
    explicit FakeSetupHost(const std::string& iniPath) { ini.SetFileName(iniPath); }
    std::string BackupFolder() const override { return backupFolder; }
    void SetBackupFolder(const std::string& folder) override { backupFolder = folder; }
    CLangIni& Settings() override { return ini; }
    RecordingOptions& Options() override { return options; }

    CLangIni ini;
    std::string backupFolder = "/backup/";
    RecordingOptions options;
};

class FakeLink : public IGatewayLink {
  public:
    std::string GatewayId(int id) override { return ids[id]; }
    void SetGatewayId(int id, const std::string& g) override { ids[id] = g; }
    std::uint8_t LinkState() override { return 1; }
    void Send(int id, const std::uint8_t* b, std::size_t n) override {
        sent.emplace_back(id, std::string(reinterpret_cast<const char*>(b), n));
    }
    bool ShowGatewayLabel(const std::string&) override { return true; }
    std::string ids[100];
    std::vector<std::pair<int, std::string>> sent;
};

class FakeSink : public IRecordSink {
  public:
    bool AppendRecords(const std::string&, const std::vector<std::string>& records, int, int, int,
                       int) override {
        for (const auto& l : records)
            lines.push_back(l);
        return true;
    }
    std::vector<std::string> lines;
};

// The protocol engine a Debug page shows, on a fake link and sink.
struct FakeProtocol : IRecordingOptions {
    int SaveBySensors() override { return 0; }
    int SaveAsUnixFormat() override { return 1; }

    CNoTraceView noView;  // until a page takes over as the view
    FakeLink link;
    FakeSink sink;
    CTxRxMonitorDlg dlg{noView, link, sink, *this};
};

// The example frame of gateway RTU00001 (command 0x31, body with two readings).
inline std::string ExampleFrame() {
    static const char hex[] =
        "0B525455303030303131303731323330303335313730303030303030300937092331412332332E352C34352E"
        "320923304223312C3209E10A";
    std::string bytes;
    for (std::size_t i = 0; hex[i] != '\0'; i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace stowline::test
