/*
 * Appends families and hands out a copy of the list under one mutex, so callers walk it without
 * the lock.
 */
#include "src/lib/vantleConnector/metrics/MetricManager.h"

#include <mutex>

namespace telemetry {

void MetricManager::AddMetricFamily(std::shared_ptr<MetricFamilyBase> family) {
    std::lock_guard lock(m_mutex);
    m_families.push_back(std::move(family));
}

std::vector<std::shared_ptr<MetricFamilyBase>> MetricManager::Families() {
    std::lock_guard lock(m_mutex);
    return m_families;
}

}  // namespace telemetry
