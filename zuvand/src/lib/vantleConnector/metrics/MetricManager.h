#pragma once
// The registry of the process's metric families, in the order they were added.
//
//   auto manager = std::make_shared<MetricManager>();
//   manager->AddMetricFamily(family);
//
// Safe on any thread.

#include <memory>
#include <vector>

#include "src/lib/vantleConnector/metrics/LockTrackingMutex.h"
#include "src/lib/vantleConnector/metrics/MetricFamilyBase.h"

namespace telemetry {

class MetricManager {
public:
    void AddMetricFamily(std::shared_ptr<MetricFamilyBase> family);
    std::vector<std::shared_ptr<MetricFamilyBase>> Families();

private:
    LockTrackingMutex m_mutex;
    std::vector<std::shared_ptr<MetricFamilyBase>> m_families;
};

}  // namespace telemetry
