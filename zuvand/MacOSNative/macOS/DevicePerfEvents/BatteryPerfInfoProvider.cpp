// An interval of 0 or less (two calls at one instant, a clock set back) gives rates of 0 rather
// than infinite or negative ones.
#include "MacOSNative/macOS/DevicePerfEvents/BatteryPerfInfoProvider.h"

#include <cmath>

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

double perSecondWithTwoDecimals(std::int64_t change, double seconds) {
    return std::round(static_cast<double>(change) / seconds * 100.0) / 100.0;
}

}  // namespace

BatteryPerfInfoProvider::BatteryPerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry,
                                                 std::shared_ptr<platform::clock::Clock> clock)
    : ioRegistry_(std::move(ioRegistry)), clock_(std::move(clock)) {}

std::optional<std::vector<BatteryPerfInfo>> BatteryPerfInfoProvider::tryGetPerfInfo() {
    using entry = IORegistry::entry;
    const auto batteries = ioRegistry_ ? ioRegistry_->searchFor(batteryKey) : std::nullopt;
    if (!batteries) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch Battery perf info.");
        return std::nullopt;
    }
    const auto now = clock_->now();
    std::vector<BatteryPerfInfo> list;
    for (const auto& properties : *batteries) {
        const auto* serial = properties.text(entry::serial);
        if (!serial) {
            serial = properties.text(entry::batterySerialNumber);
        }
        const auto* number = properties.number(entry::appleRawCurrentCapacity);
        const auto capacity = number && !number->isFloat() ? number->int64() : std::nullopt;
        if (!serial || !capacity) {
            continue;
        }
        BatteryPerfInfo battery;
        battery.serialNumber = *serial;
        battery.capacityRemaining = *capacity;
        const auto previous = batteryMap_.find(*serial);
        if (lastSamplingDate_ && previous != batteryMap_.end() && previous->second.capacityRemaining != *capacity) {
            const double seconds = std::chrono::duration<double>(now - *lastSamplingDate_).count();
            const std::int64_t before = previous->second.capacityRemaining;
            if (seconds > 0 && *capacity > before) {
                battery.chargeRate = perSecondWithTwoDecimals(*capacity - before, seconds);
            } else if (seconds > 0) {
                battery.dischargeRate = perSecondWithTwoDecimals(before - *capacity, seconds);
            }
        }
        batteryMap_[*serial] = battery;
        list.push_back(std::move(battery));
    }
    lastSamplingDate_ = now;
    return list;
}

}  // namespace macosnative
