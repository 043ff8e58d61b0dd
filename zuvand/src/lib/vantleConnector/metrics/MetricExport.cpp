#include "src/lib/vantleConnector/metrics/MetricFamily.h"

namespace telemetry::metricexport {

std::string Utf8(const sarvik::PlatformString& text) {
    auto converted = text.ToUtf8String(sarvik::ConvertStringMode::Transliterate);
    // The conversion answers an error only for text the locale's encoding cannot hold; the bytes
    // are kept then, and the JSON writer replaces what is not UTF-8.
    return converted ? *converted : std::string(text);
}

}  // namespace telemetry::metricexport
