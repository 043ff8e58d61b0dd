#pragma once
// Registers the application classes with a class registry: AppGenerator (text "cacheDirectory",
// optional list "roots" and text "passwordFile"), AppChangeEventGenerator (object
// "appGenerator"), AppChangeEvents (object "eventGenerator", number "interval"),
// AppUnresponsiveEvents (optional texts "notificationSocket", "launchctl", "uiEventsService",
// "loginLog", "passwordFile").
//
//   registerAppEventsClasses(ClassRegistry::shared());
#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {

void registerAppEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
