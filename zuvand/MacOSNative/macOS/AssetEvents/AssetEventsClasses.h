#pragma once
// The asset source's classes for a host that makes them by name.

#include "MacOSNative/macOS/Common/ClassRegistry.h"

namespace macosnative {

// AssetInfoProvider (collaborators "mediaInfoProvider" and "fileSystemInfoProvider", the disk
// providers of the device sample; optional collaborator "commandRunner"; optional texts
// "systemProfilerPath", "procRoot", "sysRoot", "etcRoot"); AssetEvents (collaborator "provider",
// number "interval" under the module's rule for periods).
void registerAssetEventsClasses(ClassRegistry& registry);

}  // namespace macosnative
