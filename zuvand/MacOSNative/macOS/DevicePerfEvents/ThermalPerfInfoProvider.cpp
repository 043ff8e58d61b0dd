// Infinities count as out of range on their side; not-a-number as invalid.
#include "MacOSNative/macOS/DevicePerfEvents/ThermalPerfInfoProvider.h"

#include <cmath>

#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {

ThermalPerfInfoProvider::ThermalPerfInfoProvider(std::shared_ptr<ITemperatureSensor> sensor)
    : sensor_(std::move(sensor)) {}

std::optional<ThermalPerfInfo> ThermalPerfInfoProvider::tryGetPerfInfo() {
    const auto reading = sensor_ ? sensor_->tryReadCPU() : std::nullopt;
    // With no reading this is a default-made iterator that belongs to no map. It must not be
    // compared, so the next test asks for the reading first and stops there.
    const auto cpu = reading ? reading->find("cpu") : std::map<std::string, double>::const_iterator();
    if (!reading || cpu == reading->end()) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch Thermal perf info.");
        return std::nullopt;
    }
    const double value = cpu->second;
    ThermalPerfInfo info;
    // Not-a-number has to leave before the range tests: it compares false with both bounds and
    // would reach the integer cast, which is undefined for it.
    if (std::isnan(value)) {
        Logger::logError("CPU temperature reading(%f) is Invalid. Correcting to 0°C.", value);
        return info;
    }
    // The range is judged after rounding: 150.4 becomes 150 and passes without a log line, while
    // 150.5 becomes 151 and is corrected.
    const double rounded = std::round(value);
    if (rounded < 0) {
        Logger::logError("CPU temperature reading(%f) below 0°C. Correcting to 0°C.", value);
    } else if (rounded > 150) {
        Logger::logError("CPU temperature reading(%f) exceeds 150°C. Correcting to 150°C.", value);
        info.cpuTemperature = 150;
    } else {
        info.cpuTemperature = static_cast<std::uint64_t>(rounded);
    }
    return info;
}

}  // namespace macosnative
