/*
 * Renders a label set as text in vector order; an empty set gives {} and quotes inside values stay
 * bare.
 */
#include "src/lib/vantleConnector/metrics/MetricLabels.h"

namespace telemetry {

sarvik::PlatformString LabelsToString(const MetricLabels& labels) {
    sarvik::PlatformString text = "{";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += labels[i].first + "=\"" + labels[i].second + "\"";
    }
    return text + "}";
}

}  // namespace telemetry
