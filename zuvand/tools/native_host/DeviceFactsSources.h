#pragma once
// native_host's starters for the resource-consumer source, the device and operating-system
// information generators and the asset source. The generators run once at the start and print
// their record; the two sources print each record they deliver until stopped.
//
//   {"AssetEvents", &startAssetEvents},      // an entry of hostSources()
//
// Called on the host's main thread; records are printed from the sources' queues.

#include <memory>
#include <string>

#include "HostSources.h"

namespace nativehost {

// Settings: "snapshotInterval" (5), "interval" (60, the forwarding interval), "topCount" (5),
// "procRoot".
std::unique_ptr<RunningSource> startResourceConsumerEvents(const SourceDescription& description, std::string* error);
// Settings: "procRoot", "sysRoot", "etcRoot", "recording".
std::unique_ptr<RunningSource> startDeviceInfoGenerator(const SourceDescription& description, std::string* error);
// Settings: "osInfoPath".
std::unique_ptr<RunningSource> startOSInfoGenerator(const SourceDescription& description, std::string* error);
// Settings: "interval" (60), "systemProfilerPath", "procRoot", "sysRoot", "etcRoot", and "root"
// for the disk providers (the storage media and the mounted file systems).
std::unique_ptr<RunningSource> startAssetEvents(const SourceDescription& description, std::string* error);

}  // namespace nativehost
