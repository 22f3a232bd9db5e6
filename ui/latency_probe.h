#pragma once
// Responsiveness measurement for the benchmark: a 16 ms timer that measures its
// own lateness, and the time spent handling frames and in the Debug page's
// controls. Off unless the program is started for the benchmark.
#include <QElapsedTimer>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class QTimer;

namespace stowline {

struct UiTiming {
    std::int64_t frames = 0;   // blocks handed to the frame processing
    std::int64_t frameNs = 0;  // time inside the frame processing
    std::int64_t viewCalls = 0;
    std::int64_t viewNs = 0;  // of which in the Debug page's controls
    std::int64_t flushes = 0;
    std::int64_t flushNs = 0;  // putting the collected trace text into the boxes
};

// Adds the time of its scope to a counter; does nothing without one.
class ScopedNs {
  public:
    ScopedNs(std::int64_t* total, std::int64_t* calls) : total_(total), calls_(calls) {
        if (total_ != nullptr)
            start_ = std::chrono::steady_clock::now();
    }
    ~ScopedNs() {
        if (total_ != nullptr) {
            *total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
            ++*calls_;
        }
    }
    ScopedNs(const ScopedNs&) = delete;
    ScopedNs& operator=(const ScopedNs&) = delete;

  private:
    std::int64_t* total_;
    std::int64_t* calls_;
    std::chrono::steady_clock::time_point start_;
};

class CLatencyProbe : public QObject {
  public:
    static constexpr int kPeriodMs = 16;
    CLatencyProbe(std::string reportPath, const UiTiming& timing, QObject* parent = nullptr);
    void Start();
    // The report as text: lateness percentiles and the time per frame.
    std::string Report() const;

  private:
    void Arm();
    void OnTick();

    std::string reportPath_;
    const UiTiming& timing_;
    QTimer* timer_;
    QElapsedTimer clock_;
    std::int64_t dueNs_ = 0;
    std::int64_t lastReportNs_ = 0;
    std::vector<double> latenessMs_;
};

}  // namespace stowline
