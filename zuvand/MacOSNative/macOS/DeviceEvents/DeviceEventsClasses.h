#pragma once
// The device event classes a host creates by name: PanicReportParser and SystemCrashEvents.
//
//   registerDeviceEventsClasses(ClassRegistry::shared());   // once, at the host's start
//
// Thread-safe as the registry is.

namespace macosnative {

class ClassRegistry;

void registerDeviceEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
