// An interval of 0 or less (two calls at one instant, a clock set back) gives rates of 0 rather
// than infinite or negative ones.
#include "MacOSNative/macOS/DevicePerfEvents/BatteryPerfInfoProvider.h"

#include <cmath>

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

// Rounds to hundredths: a change of 5 in 60 seconds is 0.0833 and gives 0.08, while 1 in 300
// seconds gives 0. The caller must rule out an interval of 0.
double perSecondWithTwoDecimals(std::int64_t change, double seconds) {
    return std::round(static_cast<double>(change) / seconds * 100.0) / 100.0;
}

// An empty "Serial" counts as none: "BatterySerialNumber" then names the battery if it can, and
// otherwise the empty serial number is still the battery's own.
const std::string* serialOf(const PropertyDictionary& properties) {
    using entry = IORegistry::entry;
    const std::string* serial = properties.text(entry::serial);
    if (serial && !serial->empty()) {
        return serial;
    }
    const std::string* other = properties.text(entry::batterySerialNumber);
    // Null comes back only when neither key holds a text, and the caller then leaves the battery
    // out.
    return other && (!other->empty() || !serial) ? other : serial;
}

}  // namespace

BatteryPerfInfoProvider::BatteryPerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry,
                                                 std::shared_ptr<platform::clock::Clock> clock)
    : ioRegistry_(std::move(ioRegistry)), clock_(std::move(clock)) {}

std::optional<std::vector<BatteryPerfInfo>> BatteryPerfInfoProvider::tryGetPerfInfo() {
    using entry = IORegistry::entry;
    // A missing registry counts as a failed search. A failure leaves the samples and their date
    // alone, so the next success measures from the last one.
    const auto batteries = ioRegistry_ ? ioRegistry_->searchFor(batteryKey) : std::nullopt;
    if (!batteries) {
        Logger::shared().logWith(Logger::error, "Error: Could not fetch Battery perf info.");
        return std::nullopt;
    }
    const auto now = clock_->now();
    std::vector<BatteryPerfInfo> list;
    std::map<std::string, std::size_t> sharing;
    for (const auto& properties : *batteries) {
        const auto* serial = serialOf(properties);
        const auto* number = properties.number(entry::appleRawCurrentCapacity);
        // A capacity stored as a float counts as none, and so does one without a signed 64-bit
        // value.
        const auto capacity = number && !number->isFloat() ? number->int64() : std::nullopt;
        if (!serial || !capacity) {
            continue;
        }
        BatteryPerfInfo battery;
        battery.serialNumber = *serial;
        battery.capacityRemaining = *capacity;
        // Two batteries with serial "A" become ("A", 0) and ("A", 1). Batteries skipped above take
        // no place, so the numbering covers usable ones only.
        const auto key = std::make_pair(*serial, sharing[*serial]++);
        const auto previous = batteryMap_.find(key);
        if (lastSamplingDate_ && previous != batteryMap_.end() && previous->second.capacityRemaining != *capacity) {
            const double seconds = std::chrono::duration<double>(now - *lastSamplingDate_).count();
            const std::int64_t before = previous->second.capacityRemaining;
            // From 5000 to 4940 in 60 seconds gives a discharge rate of 1 and leaves the charge
            // rate alone; at most one of the two is set.
            if (seconds > 0 && *capacity > before) {
                battery.chargeRate = perSecondWithTwoDecimals(*capacity - before, seconds);
            } else if (seconds > 0) {
                battery.dischargeRate = perSecondWithTwoDecimals(before - *capacity, seconds);
            }
        }
        // The map takes its copy first, because the next line moves the battery away.
        batteryMap_[key] = battery;
        list.push_back(std::move(battery));
    }
    // Set after the loop, which still needs the previous date. A search that finds no batteries
    // counts as a sample too.
    lastSamplingDate_ = now;
    return list;
}

}  // namespace macosnative
