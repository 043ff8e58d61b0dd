#pragma once
// The largest value set during a sliding time window: values are kept in the order they came and
// by value, and those older than the interval leave at the next insert or query.
//
//   MaxContainer<long long> window;          // 300 s
//   window.Insert(5);
//   std::optional<long long> max = window.MaxValInInterval();
//
// Every operation takes the container's own lock; safe on any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <set>

#include "src/lib/vantleConnector/metrics/LockTrackingMutex.h"
#include "src/lib/vantleConnector/metrics/MetricClock.h"

namespace telemetry {

template <typename T>
class MaxContainer {
public:
    struct DataRecord {
        T value;
        MetricTimePoint time;
    };

    explicit MaxContainer(MetricClock clock = SystemMetricClock()) : m_clock(std::move(clock)) {}

    void Insert(T value) {
        std::unique_lock lock(m_mutex);
        RemoveExpiredRecords(lock);
        auto record = std::make_shared<DataRecord>(DataRecord{value, m_clock()});
        m_byTime.push(record);
        m_byValue.insert(std::move(record));
    }

    std::optional<T> MaxValInInterval() {
        std::unique_lock lock(m_mutex);
        RemoveExpiredRecords(lock);
        if (m_byValue.empty())
            return std::nullopt;
        return (*m_byValue.rbegin())->value;
    }

    void RemoveExpiredRecords() {
        std::unique_lock lock(m_mutex);
        RemoveExpiredRecords(lock);
    }

    void Reset() {
        std::unique_lock lock(m_mutex);
        m_byTime = {};
        m_byValue.clear();
    }

    void SetInterval(std::int64_t seconds) {
        std::unique_lock lock(m_mutex);
        m_interval = std::chrono::seconds(seconds);
    }

private:
    using Record = std::shared_ptr<DataRecord>;

    struct CompareDataRecordsByValue {
        bool operator()(const Record& a, const Record& b) const { return a->value < b->value; }
    };

    void RemoveExpiredRecords(std::unique_lock<LockTrackingMutex>&) {
        const auto now = m_clock();
        const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(m_interval);
        while (!m_byTime.empty() && now - m_byTime.front()->time > interval) {
            // Equal values are interchangeable: any one of them may go.
            const auto found = m_byValue.find(m_byTime.front());
            if (found != m_byValue.end())
                m_byValue.erase(found);
            m_byTime.pop();
        }
    }

    std::queue<Record> m_byTime;
    std::multiset<Record, CompareDataRecordsByValue> m_byValue;
    std::chrono::seconds m_interval{300};
    LockTrackingMutex m_mutex;
    const MetricClock m_clock;
};

}  // namespace telemetry
