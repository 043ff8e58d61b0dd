#pragma once
// The periodic device sample: every interval it asks its seven providers once, in a fixed
// order, copies their answers into one zero-filled device_perf_event_t, logs the record in its
// readable form and hands it to the host's callback.
//
//   auto source = std::make_shared<DevicePerfEvents>(cpu, gpu, network, disk, memory, thermal,
//                                                     battery, &onDevicePerfEvent);
//   source->startListeningAt(5);     // first record 5 s later, then every 5 s
//   source->stopListening();         // no record after this; the callback is dropped for good
//
// Threading: start and stop only queue their work on the source's own serial queue; ticks, the
// provider calls, the log lines and the callback all run there. The providers' registry
// searches of one tick read one registry snapshot (IORegistry::SnapshotScope). The timer holds the source
// weakly; a second start replaces it (Common/PeriodicListening.h). Made with std::make_shared.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/PeriodicListening.h"
#include "MacOSNative/macOS/DevicePerfEvents/IBatteryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/ICPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/IDiskPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/IGPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/IMemoryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/INetworkPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/IThermalPerfInfoProvider.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {

class DevicePerfEvents final : public NativeObject,
                               public PeriodicListening<DevicePerfEvents, devicePerfEventsCallback>,
                               public std::enable_shared_from_this<DevicePerfEvents> {
public:
    DevicePerfEvents(std::shared_ptr<ICPUPerfInfoProvider> cpuPerfInfoProvider,
                     std::shared_ptr<IGPUPerfInfoProvider> gpuPerfInfoProvider,
                     std::shared_ptr<INetworkPerfInfoProvider> networkPerfInfoProvider,
                     std::shared_ptr<IDiskPerfInfoProvider> diskPerfInfoProvider,
                     std::shared_ptr<IMemoryPerfInfoProvider> memoryPerfInfoProvider,
                     std::shared_ptr<IThermalPerfInfoProvider> thermalPerfInfoProvider,
                     std::shared_ptr<IBatteryPerfInfoProvider> batteryPerfInfoProvider,
                     devicePerfEventsCallback callback,
                     std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    void startListeningAt(std::int64_t interval);
    using PeriodicListening::stopListening;
    // The source's own queue: work queued on it runs after the starts and ticks queued before.
    const std::shared_ptr<platform::dispatch::Queue>& execQueue() const { return m_execQueue; }

    // The record's copy steps, for the tick and its tests.
    static void add(const CPUPerfInfo& sample, const CPUPerfInfo& baseline, device_perf_event_t& event);
    static void add(const std::vector<GPUPerfInfo>& gpus, device_perf_event_t& event);
    static void add(const std::vector<NetworkPerfInfo>& interfaces, device_perf_event_t& event);
    static void add(const std::vector<BatteryPerfInfo>& batteries, device_perf_event_t& event);

private:
    friend PeriodicListening;
    using PeriodicListening::startListening;  // the callback comes at creation
    void tick();
    static void log(const device_perf_event_t& event);

    const std::shared_ptr<ICPUPerfInfoProvider> cpuPerfInfoProvider_;
    const std::shared_ptr<IGPUPerfInfoProvider> gpuPerfInfoProvider_;
    const std::shared_ptr<INetworkPerfInfoProvider> networkPerfInfoProvider_;
    const std::shared_ptr<IDiskPerfInfoProvider> diskPerfInfoProvider_;
    const std::shared_ptr<IMemoryPerfInfoProvider> memoryPerfInfoProvider_;
    const std::shared_ptr<IThermalPerfInfoProvider> thermalPerfInfoProvider_;
    const std::shared_ptr<IBatteryPerfInfoProvider> batteryPerfInfoProvider_;

    // Owned by the source's queue from here on.
    CPUPerfInfo baselineSample_;
};

}  // namespace macosnative
