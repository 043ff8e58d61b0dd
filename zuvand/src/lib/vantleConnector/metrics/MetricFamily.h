#pragma once
// A named, typed measurement with one metric per label set, exported as exposition-style text
// ("# TYPE", "# UNIT", "# HELP" and one sample line per set, plus a "_max" line while a maximum
// is held) or as JSON sample objects. Every label set gets the pair ("component", component)
// appended when its metric is asked for.
//
//   auto family = std::make_shared<MetricFamily<Gauge<long long>>>("QueueDepth", "ipc", "items",
//                                                                  "items waiting", 60);
//   family->GetMetric({{"queue", "main"}})->Set(3);
//   family->ToString(false, true);
//   // # TYPE queue_depth gauge\n# UNIT queue_depth items\n# HELP queue_depth items waiting\n
//   // queue_depth{queue="main", component="ipc"} 3\nqueue_depth_max{queue="main", component="ipc"} 3
//
// Held by std::shared_ptr. Every operation takes the family's lock; gauge operations run under it
// (order: family, gauge, window). The export order is the map's, which is unspecified.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarvik/base/PlatformString.h"
#include "src/lib/vantleConnector/metrics/CamelToSnake.h"
#include "src/lib/vantleConnector/metrics/LockTrackingMutex.h"
#include "src/lib/vantleConnector/metrics/MetricClock.h"
#include "src/lib/vantleConnector/metrics/MetricFamilyBase.h"
#include "src/lib/vantleConnector/metrics/MetricLabels.h"

namespace telemetry {

namespace metricexport {
// Text to UTF-8 for JSON, transliterating what the locale's encoding cannot say directly.
std::string Utf8(const sarvik::PlatformString& text);
}  // namespace metricexport

template <typename M>
class MetricFamily : public MetricFamilyBase {
public:
    // maxInterval: the window of the metrics' maximum in seconds; 0 keeps no maximum.
    MetricFamily(sarvik::PlatformString name, sarvik::PlatformString component, sarvik::PlatformString unit,
                 sarvik::PlatformString help, std::int64_t maxInterval, MetricClock clock = SystemMetricClock())
        : m_name(std::move(name)),
          m_component(std::move(component)),
          m_help(std::move(help)),
          m_type("gauge"),
          m_unit(std::move(unit)),
          m_maxInterval(maxInterval),
          m_clock(std::move(clock)) {}

    std::shared_ptr<M> GetMetric(MetricLabels labels) {
        labels.emplace_back("component", m_component);
        std::lock_guard lock(m_mutex);
        const auto found = m_metrics.find(labels);
        if (found != m_metrics.end())
            return found->second;
        auto metric = std::make_shared<M>(m_clock);
        metric->SetInterval(m_maxInterval);
        if (m_maxInterval == 0)
            metric->DisableMax();
        metric->Enable(m_enabled);
        m_metrics.emplace(std::move(labels), metric);
        return metric;
    }

    void Enable(bool enabled) override {
        std::lock_guard lock(m_mutex);
        m_enabled = enabled;
        for (const auto& [labels, metric] : m_metrics)
            metric->Enable(enabled);
    }

    bool IsEnabled() override {
        std::lock_guard lock(m_mutex);
        return m_enabled;
    }

    bool Empty() override {
        std::lock_guard lock(m_mutex);
        return m_metrics.empty();
    }

    sarvik::PlatformString ToString(bool withTimestamp, bool withHeader) const override {
        std::lock_guard lock(m_mutex);
        const std::string timestamp = withTimestamp ? " " + std::to_string(MillisecondsNow()) : std::string();
        const std::string name = CamelToSnake(m_name);
        std::vector<std::string> lines;
        if (withHeader) {
            lines.push_back("# TYPE " + name + " " + m_type);
            lines.push_back("# UNIT " + name + " " + m_unit);
            lines.push_back("# HELP " + name + " " + m_help);
        }
        for (const auto& [labels, metric] : m_metrics) {
            const std::string labelText = LabelsToString(labels);
            lines.push_back(name + labelText + " " + std::to_string(metric->Value()) + timestamp);
            if (const auto max = metric->MaxValue())
                lines.push_back(name + "_max" + labelText + " " + std::to_string(*max) + timestamp);
        }
        sarvik::PlatformString text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                text += "\n";
            text += lines[i];
        }
        return text;
    }

    void ToJson(nlohmann::json& out) const override {
        std::lock_guard lock(m_mutex);
        const auto timestamp = MillisecondsNow();
        const std::string name = metricexport::Utf8(CamelToSnake(m_name));
        for (const auto& [labels, metric] : m_metrics) {
            nlohmann::json labelObject = nlohmann::json::object();
            for (const auto& [key, value] : labels)
                labelObject[metricexport::Utf8(key)] = metricexport::Utf8(value);
            const auto sample = [&](const std::string& sampleName, auto value) {
                return nlohmann::json{{"timestamp", timestamp},
                                      {"name", sampleName},
                                      {"type", metricexport::Utf8(m_type)},
                                      {"component", metricexport::Utf8(m_component)},
                                      {"labels", labelObject},
                                      {"value", value}};
            };
            out.push_back(sample(name, metric->Value()));
            if (const auto max = metric->MaxValue())
                out.push_back(sample(name + "_max", *max));
        }
    }

    static sarvik::PlatformString LabelsToString(const MetricLabels& labels) {
        return telemetry::LabelsToString(labels);
    }

private:
    std::int64_t MillisecondsNow() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch()).count();
    }

    mutable LockTrackingMutex m_mutex;
    const sarvik::PlatformString m_name;
    const sarvik::PlatformString m_component;
    const sarvik::PlatformString m_help;
    const sarvik::PlatformString m_type;
    const sarvik::PlatformString m_unit;
    std::unordered_map<MetricLabels, std::shared_ptr<M>, LabelsHasher> m_metrics;
    const std::int64_t m_maxInterval;
    bool m_enabled = true;
    const MetricClock m_clock;
};

}  // namespace telemetry
