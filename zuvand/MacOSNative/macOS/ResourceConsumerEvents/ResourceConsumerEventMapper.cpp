/*
 * Converts the selected applications of a window into the fixed-size C record. appConsumerEvents
 * builds the entries, lumoraEvent copies them into the record's array, and freeStrings releases
 * the texts. Ownership of those texts travels with the raw pointers, from the entry to the vector
 * to the event, and no destructor frees them on the way.
 */
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventMapper.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"

namespace macosnative {
namespace {

// Bounds both the copy into the record's array and the loop that frees its texts, so that array
// must have room for this many entries.
constexpr std::size_t kCapacity = 50;

}  // namespace

// For example, 0.125 becomes 12.5, rounds to 13 and comes back as 0.13.
float ResourceConsumerEventMapper::roundedPercent(double value) {
    return std::round(static_cast<float>(value) * 100.0f) / 100.0f;
}

std::optional<std::vector<app_resource_consumer_t>> ResourceConsumerEventMapper::appConsumerEvents(
    const std::vector<AppConsumerInfo>& consumers) {
    std::vector<app_resource_consumer_t> entries;
    for (const AppConsumerInfo& record : consumers) {
        // Counts converted entries, not records seen: a record without averages takes no slot.
        // Once 50 entries exist, each further record is logged and skipped before any text is
        // allocated for it.
        if (entries.size() == kCapacity) {
            Logger::shared().logWith(Logger::error,
                                     "AppConsumer events exceed Lumora event capacity. Ignoring excess events.");
            continue;
        }
        const auto averages = record.averagedAttributes();
        if (!averages) {
            Logger::shared().logWith(Logger::info, "Ignoring AppConsumer event with missing attributes.");
            continue;
        }
        app_resource_consumer_t entry;
        // Clears padding and any field not set below, so the host sees no leftover stack bytes.
        std::memset(&entry, 0, sizeof entry);
        entry.process_count = static_cast<std::uint32_t>(averages->appsCount);
        entry.cpu_usage_percent = roundedPercent(averages->cpuPercent);
        entry.memory_usage_percent = roundedPercent(averages->memoryPercent);
        entry.disk_io_bytes_sec = averages->diskIOBytesPerSec;
        entry.network_interface_bytes_sec = averages->networkIOBytesPerSec;
        entry.gpu_usage0 = roundedPercent(averages->gpuPercent0);
        entry.gpu_usage1 = roundedPercent(averages->gpuPercent1);
        entry.gpu_usage2 = roundedPercent(averages->gpuPercent2);
        entry.user = makeCString(record.user);
        entry.packageName = makeCString(record.packageName);
        entry.processName = makeCString(record.processName);
        entries.push_back(entry);
    }
    // No usable record gives an empty optional, so a returned vector has at least one entry.
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries;
}

std::optional<resource_consumer_event_t> ResourceConsumerEventMapper::lumoraEvent(const ResourceConsumerInfo& window) {
    auto entries = appConsumerEvents(window.appConsumers);
    if (!entries) {
        return std::nullopt;
    }
    resource_consumer_event_t event;
    std::memset(&event, 0, sizeof event);
    // Zero and negative times become 0, because converting a negative double to an unsigned type
    // is undefined. The fraction is dropped: 1700.9 becomes 1700.
    event.timestamp = window.timestamp > 0 ? static_cast<std::uint64_t>(window.timestamp) : 0;
    event.app_resource_consumer_count = static_cast<std::uint32_t>(entries->size());
    // A shallow copy: the event now holds the only pointers to the texts once `entries` is gone.
    std::memcpy(event.app_resource_consumer, entries->data(), entries->size() * sizeof(app_resource_consumer_t));
    return event;
}

// Copies of an event share the same texts, so only one copy may be passed here. The pointers are
// nulled afterwards, which makes a second call on the same event harmless.
void ResourceConsumerEventMapper::freeStrings(resource_consumer_event_t& event) {
    for (std::uint32_t i = 0; i < event.app_resource_consumer_count && i < kCapacity; ++i) {
        app_resource_consumer_t& entry = event.app_resource_consumer[i];
        std::free(entry.user);
        std::free(entry.packageName);
        std::free(entry.processName);
        entry.user = entry.packageName = entry.processName = nullptr;
    }
}

}  // namespace macosnative
