#pragma once
// native_host's process and user event sources and their record printers. ProcessEvents reads
// its "auditPipe" when one is given; without one, and as root, the host runs the process
// connector's pump into a FIFO of its own and points the source at it, so this machine's real
// process starts and exits are printed. UserEvents prints its records and every console-user
// name its switch-user callback gets.
//
//   native_host --seconds 5 --source ProcessEvents
//   native_host --seconds 5 --source UserEvents consoleSeat=/run/systemd/seats/seat0
//
// The starters run on the host's main thread; the printers on the sources' threads.

#include <memory>
#include <string>

#include "HostSources.h"

namespace nativehost {

std::unique_ptr<RunningSource> startProcessEvents(const SourceDescription& description, std::string* error);
std::unique_ptr<RunningSource> startUserEvents(const SourceDescription& description, std::string* error);

}  // namespace nativehost
