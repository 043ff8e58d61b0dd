#pragma once
// A gauge: the last value set, and (while enabled and unless its maximum was switched off) the
// largest value set during its window.
//
//   auto gauge = family->GetMetric({{"queue", "main"}});
//   gauge->Set(12);
//   gauge->Value();      // 12
//   gauge->MaxValue();   // 12 until it leaves the window
//
// Held by std::shared_ptr, shared by the family and its callers. Every operation takes the
// gauge's lock, then (for the window) the window's; safe on any thread.

#include <cstdint>
#include <mutex>
#include <optional>

#include "src/lib/vantleConnector/metrics/LockTrackingMutex.h"
#include "src/lib/vantleConnector/metrics/MaxContainer.h"
#include "src/lib/vantleConnector/metrics/Metric.h"
#include "src/lib/vantleConnector/metrics/MetricClock.h"

namespace telemetry {

template <typename T>
class Gauge : public Metric<T> {
public:
    explicit Gauge(MetricClock clock = SystemMetricClock()) : m_window(std::move(clock)) {}

    // A disabled gauge still keeps the value, but adds nothing to its window.
    void Set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = value;
        if (m_enabled && !m_maxDisabled)
            m_window.Insert(value);
    }

    T Value() override {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    std::optional<T> MaxValue() override {
        std::lock_guard lock(m_mutex);
        return m_window.MaxValInInterval();
    }

    // Disabling empties the window.
    void Enable(bool enabled) override {
        std::lock_guard lock(m_mutex);
        m_enabled = enabled;
        if (!enabled)
            m_window.Reset();
    }

    void SetInterval(std::int64_t seconds) {
        std::lock_guard lock(m_mutex);
        m_window.SetInterval(seconds);
    }

    // For good: there is no way back.
    void DisableMax() {
        std::lock_guard lock(m_mutex);
        m_maxDisabled = true;
    }

private:
    T m_value{};
    bool m_enabled = true;
    bool m_maxDisabled = false;
    MaxContainer<T> m_window;
    LockTrackingMutex m_mutex;
};

}  // namespace telemetry
