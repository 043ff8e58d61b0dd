#pragma once
// Registers the service classes with a class registry: ServiceCommandUtils (texts "dscl",
// "launchctl"), ServiceInfoCache (list "directories", text "passwordFile"), ServiceUtils
// (objects "serviceInfoCache", "commandUtils", both optional), ServiceChangeEvents (text
// "cacheDirectory", number "interval", object "serviceUtils").
//
//   registerServiceEventsClasses(ClassRegistry::shared());
#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {

void registerServiceEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
