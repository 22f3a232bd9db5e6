#pragma once
// The CSV recorder: appends reading lines to day files under
// <backup folder>Korvane/YYYY/MM/.
#include <memory>
#include <string>
#include <vector>

#include "recording/record_sink.h"

namespace stowline {

// What the recorder needs from the program.
class IRecordEnv {
  public:
    virtual ~IRecordEnv() = default;
    // The backup folder as the main window holds it now (normally ending in "/").
    virtual std::string BackupFolder() const = 0;
    // A folder or day file could not be made, opened, locked, written or closed.
    virtual void ReportFileError(const std::string& path, const std::string& reason) = 0;
};

// The real sink: each AppendRecords builds the path, opens (creating folders
// when missing), appends whole lines with LF written as CR LF in one write and
// closes; false on failure (reported through env). The calls of one frame (or
// of one batch of frames) share one open, lock, write and close per day file.
// Nothing is held open between writes: the files are opened one at a time
// when the frame or batch ends.
class CFileRecordSink : public IRecordSink {
  public:
    explicit CFileRecordSink(IRecordEnv& env);
    ~CFileRecordSink() override;
    // Told of every write that went through; nullptr (the default): nobody.
    void SetObserver(IDayFileObserver* observer);
    void BeginFrame() override;
    bool EndFrame() override;
    void BeginBatch() override;
    void EndBatch(std::vector<bool>& failed) override;
    bool AppendRecords(const std::string& gatewayId, const std::vector<std::string>& lines,
                       int bySensor, int recordPos, int valuePos, int count) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace stowline
