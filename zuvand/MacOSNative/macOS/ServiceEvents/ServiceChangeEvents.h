#pragma once
// Tells a host which launchd services were installed or removed: every interval it asks the
// enumeration for the services loaded now, compares them with the last list (kept in memory and
// in "services.plist" in the host's cache directory, so changes while the host was away are
// reported at the next start) and hands one service_event_t per difference to the callback.
//
//   auto source = std::make_shared<ServiceChangeEvents>(cacheDirectory, 60, utils);
//   source->startListening(&onServiceEvent);          // first tick one interval later
//   source->stopListening();
//
// Everything (start, stop, ticks, callbacks) runs on the serial queue
// "serviceChangeEventsQueue"; start and stop only queue their work (Common/PeriodicListening.h:
// a second start cancels the earlier timer, the destructor cancels the timer). Held in a
// std::shared_ptr (the timer holds it weakly).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "MacOSNative/macOS/ServiceEvents/IServiceUtils.h"
#include "platform/clock/Clock.h"

namespace macosnative {

class ServiceChangeEvents final : public NativeObject,
                                  public PeriodicListening<ServiceChangeEvents, serviceEventCallback>,
                                  public std::enable_shared_from_this<ServiceChangeEvents> {
public:
    using ServiceSet = std::unordered_set<ServiceInfo, ServiceInfo::Hash>;
    struct Change {
        std::optional<ServiceSet> installed;
        std::optional<ServiceSet> removed;
    };

    ServiceChangeEvents(const std::string& cacheDirectory, std::uint32_t interval,
                        std::shared_ptr<IServiceUtils> serviceUtils,
                        std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    const std::shared_ptr<platform::dispatch::Queue>& queue() const { return m_execQueue; }

private:
    friend PeriodicListening;
    void tick();
    std::optional<Change> getServiceChange();
    std::optional<ServiceSet> loadCachedServices() const;
    void writeServiceInfoCache() const;
    void report(const ServiceInfo& service, service_event_type_t type) const;

    const std::optional<std::filesystem::path> cacheFileUrl_;
    const std::shared_ptr<platform::clock::Clock> clock_;
    std::optional<ServiceSet> cachedServices_;
    const std::shared_ptr<IServiceUtils> serviceUtils_;
};

}  // namespace macosnative
