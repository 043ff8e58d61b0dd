/*
 * Works out which services appeared or vanished between two enumerations and reports each
 * difference as a C record. On a timer tick, getServiceChange takes the last list from memory, or
 * from the plist file when memory has none, and compares it with a new enumeration as sets. It
 * stores the new list in both places before tick sends the records. A failed enumeration leaves
 * the stored list alone, so the next good one is compared with the last good one. With no stored
 * list, every listed service is reported as installed.
 */
#include "MacOSNative/macOS/ServiceEvents/ServiceChangeEvents.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "MacOSNative/macOS/Common/AtomicFileWriter.h"
#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/plist/PropertyListCodec.h"

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyValue;

void Log(const std::string& message) {
    Logger::shared().logWith(Logger::debug, message);
}

// to_chars writes the fewest digits that read back as the same double, such as 0.25, and adds no
// terminator, so the end pointer sets the length.
std::string Shortest(double value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace

// The base is built before the members, so it is given a copy of clock; moving it there would
// leave clock_ null.
ServiceChangeEvents::ServiceChangeEvents(const std::string& cacheDirectory, std::uint32_t interval,
                                         std::shared_ptr<IServiceUtils> serviceUtils,
                                         std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("serviceChangeEventsQueue"), clock,
                        {TimerSchedule::everySeconds(interval)}),
      cacheFileUrl_(std::filesystem::path(cacheDirectory) / "services.plist"),
      clock_(std::move(clock)),
      serviceUtils_(std::move(serviceUtils)) {}

void ServiceChangeEvents::tick() {
    const auto change = getServiceChange();
    if (!change) {
        return;
    }
    // Installed services go out before removed ones, and the address of the optional tells the two
    // apart. The removed set is absent when there was no earlier list.
    for (const auto* services : {&change->installed, &change->removed}) {
        if (!*services) {
            continue;
        }
        for (const auto& service : **services) {
            report(service, services == &change->installed ? SE_INSTALLED : SE_REMOVED);
        }
    }
}

void ServiceChangeEvents::report(const ServiceInfo& service, service_event_type_t type) const {
    service_event_t event{};
    event.eventType = type;
    // Whole milliseconds since the clock's epoch: 1.5 seconds becomes 1500, and any smaller
    // fraction is cut off.
    event.timestamp =
        static_cast<std::uint64_t>(std::chrono::duration<double>(clock_->now().time_since_epoch()).count() * 1000);
    event.pid = 0;
    // These strings belong to this method and are freed below whether or not a callback is set, so
    // a callback must copy what it keeps.
    event.service = makeCString(service.service);
    event.program = makeCString(service.program);
    event.user = makeCString(service.user);
    if (const auto deliver = callback()) {
        deliver(&event);
    }
    std::free(event.service);
    std::free(event.program);
    std::free(event.user);
}

std::optional<ServiceChangeEvents::Change> ServiceChangeEvents::getServiceChange() {
    const auto started = clock_->uptime();
    std::optional<Change> result;
    if (!cachedServices_) {
        cachedServices_ = loadCachedServices();
    }
    std::optional<std::vector<ServiceInfo>> listed = serviceUtils_ ? serviceUtils_->getServices() : std::nullopt;
    if (listed) {
        ServiceSet current(listed->begin(), listed->end());
        if (!cachedServices_) {
            result = Change{current, std::nullopt};
        } else {
            // With a stored {A, B} and a current {B, C}, installed is {C} and removed is {A}.
            // Equal lists give two empty sets, not an absent change.
            ServiceSet installed;
            ServiceSet removed;
            for (const auto& service : current) {
                if (!cachedServices_->contains(service)) {
                    installed.insert(service);
                }
            }
            for (const auto& service : *cachedServices_) {
                if (!current.contains(service)) {
                    removed.insert(service);
                }
            }
            result = Change{std::move(installed), std::move(removed)};
        }
        // Moved only here, after both comparisons have read it; the branch without an earlier list
        // copies it for the same reason.
        cachedServices_ = std::move(current);
        writeServiceInfoCache();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->uptime() - started))
            .count();
    Log("Duration to get service change: " + Shortest(elapsed) + "s");
    return result;
}

std::optional<ServiceChangeEvents::ServiceSet> ServiceChangeEvents::loadCachedServices() const {
    std::error_code failed;
    if (!cacheFileUrl_ || !std::filesystem::exists(*cacheFileUrl_, failed)) {
        return std::nullopt;
    }
    const auto read = CommonUtils::readCacheFile(*cacheFileUrl_);
    if (!read) {
        Log("Error reading cache file " + cacheFileUrl_->string());
        return std::nullopt;
    }
    const std::string& bytes = *read;
    std::string error;
    const auto root = platform::plist::parsePropertyList(bytes, nullptr, &error);
    const PropertyArray* entries = root ? root->array() : nullptr;
    if (entries == nullptr) {
        Log("Fail to decode cache data with error: " + (root ? std::string("the root is not an array") : error));
        return std::nullopt;
    }
    ServiceSet services;
    for (const auto& entry : *entries) {
        auto service = ServiceInfo::decoded(entry);
        if (!service) {
            Log("Fail to decode cache data with error: an entry lacks \"service\", \"program\" or \"user\"");
            // One unusable entry discards the whole list, so the next good enumeration is treated
            // as having no earlier list.
            return std::nullopt;
        }
        services.insert(std::move(*service));
    }
    return services;
}

void ServiceChangeEvents::writeServiceInfoCache() const {
    if (!cacheFileUrl_ || !cachedServices_) {
        return;
    }
    std::error_code failed;
    // An existing directory makes this return false without an error, so the error code is tested
    // instead of the result.
    std::filesystem::create_directories(cacheFileUrl_->parent_path(), failed);
    if (failed) {
        Log("Fail to create cache directory " + failed.message());
        return;
    }
    PropertyArray entries;
    for (const auto& service : *cachedServices_) {
        entries.push_back(service.encoded());
    }
    const auto bytes = platform::plist::serializePropertyList(PropertyValue(std::move(entries)),
                                                              platform::plist::PropertyListFormat::Binary);
    // Replaced whole, so a crash mid-write never leaves a list that reads as "everything installed".
    if (!bytes || writeFileAtomically(*cacheFileUrl_, *bytes)) {
        // A true result from writeFileAtomically means failure. It is only logged: the list in
        // memory still serves later ticks, and the next good enumeration writes the file again.
        Log("Fail to write data to file " + cacheFileUrl_->string());
    }
}

}  // namespace macosnative
