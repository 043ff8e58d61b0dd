#pragma once
// The registered classes of the device sample's folder.
//
//   registerDevicePerfEventsClasses(ClassRegistry::shared());   // once, at the host's start
//
// CPUPerfInfoProvider and HostStatistics take an optional text "root" (a fixture folder in
// place of the machine's); MemoryPerfInfoProvider takes the object "hostStatistics".
// DevicePerfEvents takes its seven providers as the objects "cpuPerfInfoProvider",
// "gpuPerfInfoProvider", "networkPerfInfoProvider", "diskPerfInfoProvider",
// "memoryPerfInfoProvider", "thermalPerfInfoProvider" and "batteryPerfInfoProvider", and the
// optional callback "devicePerfEventsCallback".
#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {

void registerDevicePerfEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
