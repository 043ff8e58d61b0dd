#pragma once
// The asset source's classes for a host that makes them by name.

#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {

// FileSystemFreeSpace (optional list "mountPoints", "/" by default); AssetInfoProvider (optional
// collaborator "commandRunner", collaborator "diskSpaceProvider", optional texts
// "systemProfilerPath", "procRoot", "sysRoot", "etcRoot"); AssetEvents (collaborator "provider",
// number "interval").
void registerAssetEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
