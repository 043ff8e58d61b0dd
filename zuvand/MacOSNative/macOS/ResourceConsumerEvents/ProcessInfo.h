#pragma once
// Who one process is: its executable path and names, its parent and its user. The snapshot
// pairs it with ProcessResourceUsage to make one record per process.
//
//   platform::procstat::ProcessSampleReader reader;
//   if (auto who = ProcessInfo::initWith(pid, reader)) ... who->path, who->userName ...
//
// A process that cannot be read yields nothing with a level-4 line, except two without one:
// kernel threads, which have no program image and are no application, and, when the module
// runs unprivileged, a process of another user whose image the system refuses to show (as its
// usage is refused, silently). No running-application object exists here, so processName is
// always the empty text. A plain value; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "MacOSNative/macOS/ResourceConsumerEvents/UserNameCache.h"
#include "platform/procstat/ProcessSampleReader.h"

namespace macosnative {

struct ProcessInfo {
    std::string name;
    std::string processName;
    std::string path;
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;
    std::string userName;
    // A service manager that starts its user's applications, as launchd starts them: each of its
    // children stands for an application of its own instead of rolling up into it.
    bool isServiceManager = false;

    // `names` resolves the user id; a snapshot passes one cache for all its processes, and what
    // it read already while listing them (`known`, `knownStat`), so no file is read twice.
    static std::optional<ProcessInfo> initWith(std::int32_t pid, const platform::procstat::ProcessSampleReader& reader,
                                               UserNameCache* names = nullptr,
                                               const platform::procstat::ProcessIdentity* known = nullptr,
                                               const platform::procstat::ProcessStat* knownStat = nullptr);
};

// How the snapshot makes an identity for a process id, so another source can stand in.
using IProcessInfo = std::function<std::optional<ProcessInfo>(std::int32_t pid)>;

// Per-process network use is not measured; the snapshot holds one and never asks it anything.
struct ProcessNetworkUsage {};

}  // namespace macosnative
