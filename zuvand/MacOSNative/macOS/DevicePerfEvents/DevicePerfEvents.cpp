// One tick of the device sample and its start and stop, all on the source's serial queue.
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventLogForm.h"
#include "platform/dispatch/Queue.h"

namespace macosnative {
namespace {

// Once per interval a tick asks the providers in turn for CPU, GPU, network, disk, memory, thermal
// and battery figures and gathers them in one C record. The add overloads handle the answers that
// need arithmetic, clamping or string copies, while the plain ones are assigned in tick itself.
// The finished record is logged and then handed to the callback. Only the last CPU sample survives
// from one tick to the next. This constant caps the GPU and battery entries copied, so it must not
// exceed the length of either array in the record.
constexpr std::size_t kMaxEntries = 3;

// Tests against the room left before adding, because the unsigned sum itself would wrap. With sum
// 4294967290 and value 10 the room is 5, so the result stays at 4294967295.
std::uint32_t saturatingAdd(std::uint32_t sum, std::uint32_t value) {
    const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    return value > most - sum ? most : sum + value;
}

// Divides in double and narrows only the ratio, so large tick totals keep their precision: 25 of
// 200 gives 12.5. A total of zero yields a number that is not finite, which log leaves out by way
// of isSerialisable.
float percentOf(double part, double total) {
    return static_cast<float>(part / total) * 100.0f;
}

}  // namespace

// A null provider is accepted: tick tests each pointer and treats null as no answer.
DevicePerfEvents::DevicePerfEvents(std::shared_ptr<ICPUPerfInfoProvider> cpuPerfInfoProvider,
                                   std::shared_ptr<IGPUPerfInfoProvider> gpuPerfInfoProvider,
                                   std::shared_ptr<INetworkPerfInfoProvider> networkPerfInfoProvider,
                                   std::shared_ptr<IDiskPerfInfoProvider> diskPerfInfoProvider,
                                   std::shared_ptr<IMemoryPerfInfoProvider> memoryPerfInfoProvider,
                                   std::shared_ptr<IThermalPerfInfoProvider> thermalPerfInfoProvider,
                                   std::shared_ptr<IBatteryPerfInfoProvider> batteryPerfInfoProvider,
                                   devicePerfEventsCallback callback, std::shared_ptr<platform::clock::Clock> clock)
    : PeriodicListening(platform::dispatch::makeSerialQueue("com.zuvan.reourceConsumerEvents"), std::move(clock), {},
                        nullptr, callback),
      cpuPerfInfoProvider_(std::move(cpuPerfInfoProvider)),
      gpuPerfInfoProvider_(std::move(gpuPerfInfoProvider)),
      networkPerfInfoProvider_(std::move(networkPerfInfoProvider)),
      diskPerfInfoProvider_(std::move(diskPerfInfoProvider)),
      memoryPerfInfoProvider_(std::move(memoryPerfInfoProvider)),
      thermalPerfInfoProvider_(std::move(thermalPerfInfoProvider)),
      batteryPerfInfoProvider_(std::move(batteryPerfInfoProvider)) {}

// The interval is captured by value because the lambda runs later on the queue, after this call
// has returned.
void DevicePerfEvents::startListeningAt(std::int64_t interval) {
    queueStart([interval](DevicePerfEvents&) { return Schedules{TimerSchedule::everySeconds(interval)}; });
}

void DevicePerfEvents::tick() {
    // The GPU, disk and battery providers search the registry: one snapshot serves them all.
    const IORegistry::SnapshotScope oneRegistry;
    // Zero-filled so that a section whose provider gives no answer reads as zeros, and so that
    // battery_count starts at 0 for the increments in add.
    device_perf_event_t event;
    std::memset(&event, 0, sizeof event);
    bool answered = false;

    // The baseline moves on only after the differences are taken. When a read fails it stays put,
    // so the next successful sample is averaged over the whole gap since the last good one.
    if (auto sample = cpuPerfInfoProvider_ ? cpuPerfInfoProvider_->tryGetCPU() : std::nullopt) {
        add(*sample, baselineSample_, event);
        baselineSample_ = *sample;
        answered = true;
    }
    if (auto gpus = gpuPerfInfoProvider_ ? gpuPerfInfoProvider_->tryGetGPU() : std::nullopt) {
        add(*gpus, event);
        answered = true;
    }
    if (auto interfaces = networkPerfInfoProvider_ ? networkPerfInfoProvider_->tryGetNetwork() : std::nullopt) {
        add(*interfaces, event);
        answered = true;
    }
    if (auto disk = diskPerfInfoProvider_ ? diskPerfInfoProvider_->tryGetPerfInfo() : std::nullopt) {
        event.disk_info.read_latency = disk->readLatency;
        event.disk_info.write_latency = disk->writeLatency;
        event.disk_info.read_speed = disk->readSpeed;
        event.disk_info.write_speed = disk->writeSpeed;
        event.disk_info.total_free_space = disk->totalFreeSpace;
        answered = true;
    }
    if (auto memory = memoryPerfInfoProvider_ ? memoryPerfInfoProvider_->tryGetPerfInfo() : std::nullopt) {
        event.memory_info.total_physical = memory->totalPhysical;
        event.memory_info.committed_bytes_in_use = memory->inUse;
        event.memory_info.usage_percent = memory->usagePercent;
        event.memory_info.paging_file_usage = memory->pageFileUsage;
        answered = true;
    }
    if (auto thermal = thermalPerfInfoProvider_ ? thermalPerfInfoProvider_->tryGetPerfInfo() : std::nullopt) {
        event.thermal_info.cpu_temperature = thermal->cpuTemperature;
        answered = true;
    }
    if (auto batteries = batteryPerfInfoProvider_ ? batteryPerfInfoProvider_->tryGetPerfInfo() : std::nullopt) {
        add(*batteries, event);
        answered = true;
    }
    // One answer is enough to send a record. Only when none came is the tick dropped, with neither
    // a logged record nor a callback.
    if (!answered) {
        Logger::shared().logWith(Logger::error, "Error: Could not create device perf event.");
        return;
    }
    log(event);
    // The callback is fetched once, so the pointer tested is the one called. It receives the
    // address of a local, valid only until it returns; a host that needs the record longer must
    // copy it.
    if (const auto deliver = callback()) {
        deliver(&event);
    }
}

// Turns two cumulative samples into shares of the time between them. If total goes from 1000 to
// 1200, user from 150 to 220, idle from 800 to 900 and system from 50 to 80, the shares are 35, 50
// and 15 percent.
void DevicePerfEvents::add(const CPUPerfInfo& sample, const CPUPerfInfo& baseline, device_perf_event_t& event) {
    const double dTotal = sample.totalTime - baseline.totalTime;
    const std::int64_t dUser = sample.userTime - baseline.userTime;
    const std::int64_t dIdle = sample.idleTime - baseline.idleTime;
    const std::int64_t dSystem = sample.systemTime - baseline.systemTime;
    // Busy is everything but idle, so it also covers time that totalTime counts outside user and
    // system. The field total_time therefore holds a percentage: in the example above (1200 - 900)
    // - (1000 - 800) = 100 of 200, or 50.
    const double busy = (sample.totalTime - static_cast<double>(sample.idleTime)) -
                        (baseline.totalTime - static_cast<double>(baseline.idleTime));
    event.cpu_utilization.user_percent = percentOf(static_cast<double>(dUser), dTotal);
    event.cpu_utilization.idle_percent = percentOf(static_cast<double>(dIdle), dTotal);
    event.cpu_utilization.system_percent = percentOf(static_cast<double>(dSystem), dTotal);
    event.cpu_utilization.total_time = percentOf(busy, dTotal);
}

void DevicePerfEvents::add(const std::vector<GPUPerfInfo>& gpus, device_perf_event_t& event) {
    // Five GPUs give the first three in the provider's order, and gpu_count then says 3, the
    // number copied and not the number found.
    const std::size_t count = std::min(gpus.size(), kMaxEntries);
    for (std::size_t i = 0; i < count; ++i) {
        gpu_utilization_t& entry = event.gpu_utilization[i];
        copyCString(gpus[i].model, entry.model, sizeof entry.model);
        entry.vendor_id = gpus[i].vendorId;
        entry.device_id = gpus[i].deviceId;
        entry.total_memory = gpus[i].totalMemory;
        entry.integrated = gpus[i].integratedGPU;
        entry.utilization = gpus[i].gpuUtilization;
    }
    event.gpu_count = static_cast<std::uint32_t>(count);
}

// The errors of all interfaces are added up in 32 bits, sticking at the maximum. An empty list
// writes zeros and still counts as an answer in tick.
void DevicePerfEvents::add(const std::vector<NetworkPerfInfo>& interfaces, device_perf_event_t& event) {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    for (const NetworkPerfInfo& one : interfaces) {
        in = saturatingAdd(in, one.inErrors);
        out = saturatingAdd(out, one.outErrors);
    }
    event.network_info.in_errors = in;
    event.network_info.out_errors = out;
}

void DevicePerfEvents::add(const std::vector<BatteryPerfInfo>& batteries, device_perf_event_t& event) {
    const std::size_t count = std::min(batteries.size(), kMaxEntries);
    for (std::size_t i = 0; i < count; ++i) {
        battery_info_t& entry = event.battery_info[i];
        copyCString(batteries[i].serialNumber, entry.serial_no, sizeof entry.serial_no);
        // The record's field is unsigned: a negative raw capacity reads as none left.
        entry.capacity_remaining =
            batteries[i].capacityRemaining < 0 ? 0 : static_cast<std::uint64_t>(batteries[i].capacityRemaining);
        entry.charge_rate = static_cast<float>(batteries[i].chargeRate);
        entry.discharge_rate = static_cast<float>(batteries[i].dischargeRate);
        // Counts up from what the record already holds, so the record must come in with
        // battery_count at 0, unlike gpu_count, which is assigned.
        ++event.battery_count;
    }
}

void DevicePerfEvents::log(const device_perf_event_t& event) {
    const nlohmann::json form = devicePerfEventDictionary(event);
    Logger::shared().logWith(Logger::debug, "dispatching device perf event");
    for (const auto& [key, value] : form.items()) {
        if (!isSerialisable(value)) {
            continue;
        }
        // The nested braces make an object with a single key, since the JSON library reads a list
        // of string-value pairs as an object.
        const nlohmann::json line = {{key, value}};
        std::string text;
        // dump throws on ill-formed UTF-8. Catching inside the loop loses only that key's line,
        // and the exception does not keep tick from reaching the callback.
        try {
            text = line.dump(4);
        } catch (const nlohmann::json::exception&) {
            continue;  // text that is not UTF-8 cannot be written
        }
        Logger::shared().logWith(Logger::debug, text);
    }
}

}  // namespace macosnative
