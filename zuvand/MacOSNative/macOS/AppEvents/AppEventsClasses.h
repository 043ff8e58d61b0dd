#pragma once
// The application event classes a host creates by name: CrashReportParser, AppCrashEvents,
// AppHangReportParser and AppHangEvents; AppGenerator (text "cacheDirectory", optional list
// "roots" and text "passwordFile"), AppChangeEventGenerator (object "appGenerator"),
// AppChangeEvents (object "eventGenerator", number "interval") and AppUnresponsiveEvents
// (optional texts "notificationSocket", "launchctl", "uiEventsService", "loginLog",
// "passwordFile").
//
//   registerAppEventsClasses(ClassRegistry::shared());   // once, at the host's start
//
// Thread-safe as the registry is.

namespace macosnative {

class ClassRegistry;

void registerAppEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
