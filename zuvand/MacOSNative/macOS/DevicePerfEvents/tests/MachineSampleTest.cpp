// One complete device record of this machine, from the seven providers over its real facts, ticked
// by a manual clock: only what must hold anywhere is checked.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/DevicePerfEvents/BatteryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/BlockDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/CPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/FileSystemPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/GPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/HostStatistics.h"
#include "MacOSNative/macOS/DevicePerfEvents/MediaDevicePerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/MemoryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/NetworkPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/SystemProfiler.h"
#include "MacOSNative/macOS/DevicePerfEvents/TemperatureSensor.h"
#include "MacOSNative/macOS/DevicePerfEvents/ThermalPerfInfoProvider.h"
#include "platform/clock/ManualClock.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;

std::mutex gMutex;
std::vector<device_perf_event_t> gRecords;

void OnRecord(const device_perf_event_t* event) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecords.push_back(*event);
}

std::size_t RecordCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gRecords.size();
}

TEST(MachineSampleTest, ARecordOfThisMachineHoldsTogether) {
    auto clock = std::make_shared<platform::clock::ManualClock>();
    auto registry = std::make_shared<IORegistry>();
    auto source = std::make_shared<DevicePerfEvents>(
        std::make_shared<CPUPerfInfoProvider>(),
        std::make_shared<GPUPerfInfoProvider>(registry,
                                              std::make_shared<SystemProfiler>(std::make_shared<CommandRunner>())),
        std::make_shared<NetworkPerfInfoProvider>(),
        std::make_shared<DiskPerfInfoProvider>(std::make_shared<BlockDevicePerfInfoProvider>(registry),
                                               std::make_shared<MediaDevicePerfInfoProvider>(registry),
                                               std::make_shared<FileSystemPerfInfoProvider>()),
        std::make_shared<MemoryPerfInfoProvider>(std::make_shared<HostStatistics>()),
        std::make_shared<ThermalPerfInfoProvider>(
            std::make_shared<TemperatureSensor>(std::make_shared<CommandRunner>())),
        std::make_shared<BatteryPerfInfoProvider>(registry, clock), &OnRecord, clock);
    ::testing::internal::CaptureStdout();  // the profiler's lines
    source->startListeningAt(5);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(5s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 1; }));
    source->stopListening();
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
    ::testing::internal::GetCapturedStdout();

    std::lock_guard<std::mutex> lock(gMutex);
    const auto& record = gRecords.at(0);
    for (const float percent : {record.cpu_utilization.user_percent, record.cpu_utilization.system_percent,
                                record.cpu_utilization.idle_percent, record.memory_info.usage_percent,
                                record.memory_info.paging_file_usage}) {
        EXPECT_GE(percent, 0.0f);
        EXPECT_LE(percent, 100.0f);
    }
    EXPECT_GT(record.memory_info.total_physical, 0u);
    EXPECT_GE(record.memory_info.total_physical, record.memory_info.committed_bytes_in_use);
    EXPECT_GE(record.disk_info.total_free_space, 0.0);
    EXPECT_GE(record.disk_info.read_latency, 0.0);
    EXPECT_LE(record.thermal_info.cpu_temperature, 150u);
    EXPECT_LE(record.gpu_count, 3u);
    EXPECT_LE(record.battery_count, 3u);
    for (std::uint32_t gpu = 0; gpu < record.gpu_count; ++gpu) {
        EXPECT_LE(record.gpu_utilization[gpu].utilization, 100u);
    }
}

}  // namespace
}  // namespace macosnative
