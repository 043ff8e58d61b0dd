#pragma once
// The application event classes a host creates by name: CrashReportParser, AppCrashEvents,
// AppHangReportParser and AppHangEvents.
//
//   registerAppEventsClasses(ClassRegistry::shared());   // once, at the host's start
//
// Thread-safe as the registry is.

namespace macosnative {

class ClassRegistry;

void registerAppEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
