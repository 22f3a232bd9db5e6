#include "ui/latency_probe.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace stowline {

CLatencyProbe::CLatencyProbe(std::string reportPath, const UiTiming& timing, QObject* parent)
    : QObject(parent),
      reportPath_(std::move(reportPath)),
      timing_(timing),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { OnTick(); });
}

void CLatencyProbe::Start() {
    clock_.start();
    Arm();
}

void CLatencyProbe::Arm() {
    dueNs_ = clock_.nsecsElapsed() + kPeriodMs * 1000000LL;
    timer_->start(kPeriodMs);
}

void CLatencyProbe::OnTick() {
    std::int64_t now = clock_.nsecsElapsed();
    latenessMs_.push_back(static_cast<double>(std::max<std::int64_t>(0, now - dueNs_)) / 1e6);
    if (now - lastReportNs_ >= 1000000000LL) {
        lastReportNs_ = now;
        std::ofstream out(reportPath_, std::ios::trunc);
        out << Report();
    }
    Arm();
}

std::string CLatencyProbe::Report() const {
    std::vector<double> s = latenessMs_;
    std::sort(s.begin(), s.end());
    auto pct = [&](double p) {
        if (s.empty())
            return 0.0;
        std::size_t i =
            static_cast<std::size_t>(std::lround(p * static_cast<double>(s.size() - 1)));
        return s[std::min(i, s.size() - 1)];
    };
    char buf[768];
    const double frames = static_cast<double>(std::max<std::int64_t>(1, timing_.frames));
    const double traceNs = static_cast<double>(timing_.viewNs + timing_.flushNs);
    const double busyNs = static_cast<double>(timing_.frameNs + timing_.flushNs);
    std::snprintf(buf, sizeof buf,
                  "ticks %zu\nlateness_ms p50 %.3f p99 %.3f max %.3f\n"
                  "frames %lld\nframe_us_avg %.1f (of which in the page's controls %.1f)\n"
                  "flush_us_per_frame %.1f (%lld flushes)\n"
                  "trace boxes: %.1f us per frame, %.1f%% of frame handling + flushes\n",
                  s.size(), pct(0.50), pct(0.99), s.empty() ? 0.0 : s.back(),
                  static_cast<long long>(timing_.frames),
                  static_cast<double>(timing_.frameNs) / 1e3 / frames,
                  static_cast<double>(timing_.viewNs) / 1e3 / frames,
                  static_cast<double>(timing_.flushNs) / 1e3 / frames,
                  static_cast<long long>(timing_.flushes), traceNs / 1e3 / frames,
                  busyNs > 0 ? 100.0 * traceNs / busyNs : 0.0);
    return buf;
}

}  // namespace stowline
