#pragma once
// Test support: a metric clock the test moves by hand, so values can be put at exact ages.
//
//   ManualMetricClock clock;
//   MaxContainer<long long> window(clock.Clock());
//   clock.Advance(10s);

#include <chrono>
#include <memory>

#include "src/lib/vantleConnector/metrics/MetricClock.h"

namespace telemetry::testing {

struct ManualMetricClock {
    explicit ManualMetricClock(MetricTimePoint start = MetricTimePoint(std::chrono::seconds(1'700'000'000)))
        : now(std::make_shared<MetricTimePoint>(start)) {}
    MetricClock Clock() const {
        return [now = now] { return *now; };
    }
    void Advance(std::chrono::microseconds by) const { *now += by; }

    std::shared_ptr<MetricTimePoint> now;
};

}  // namespace telemetry::testing
