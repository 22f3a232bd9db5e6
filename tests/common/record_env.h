#pragma once
// A recorder environment on a fixed backup folder that keeps every failure
// report ("<path>: <reason>"), and can echo them to stderr for programs run
// by hand.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "recording/recorder.h"

namespace stowline::testing {

class FolderRecordEnv : public IRecordEnv {
  public:
    // `folder` ends in "/". With `echoPrefix`, each report also goes to stderr
    // after that prefix.
    explicit FolderRecordEnv(std::string folder, const char* echoPrefix = nullptr)
        : folder_(std::move(folder)), echoPrefix_(echoPrefix) {}
    std::string BackupFolder() const override { return folder_; }
    void ReportFileError(const std::string& path, const std::string& reason) override {
        errors.push_back(path + ": " + reason);
        if (echoPrefix_ != nullptr) {
            std::fprintf(stderr, "%s%s\n", echoPrefix_, errors.back().c_str());
        }
    }
    std::vector<std::string> errors;

  private:
    std::string folder_;
    const char* echoPrefix_;
};

}  // namespace stowline::testing
