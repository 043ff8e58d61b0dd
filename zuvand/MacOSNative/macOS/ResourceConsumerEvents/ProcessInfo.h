#pragma once
// Who one process is: its executable path and names, its parent and its user. The snapshot
// pairs it with ProcessResourceUsage to make one record per process.
//
//   platform::procstat::ProcessSampleReader reader;
//   if (auto who = ProcessInfo::initWith(pid, reader)) ... who->path, who->userName ...
//
// A process that cannot be read yields nothing with a level-4 line. Kernel threads (the
// children of process 2 and process 2 itself) have no program image: they are no application
// and are left out without a line. No running-application object exists here, so processName is
// always the empty text. A plain value; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "MacOSNative/macOS/ResourceConsumerEvents/UserNameCache.h"
#include "platform/procstat/ProcessSampleReader.h"

namespace macosnative {

// Linux's kernel-thread daemon: it and its children are the kernel's own threads.
inline constexpr std::int32_t kKernelThreadParent = 2;

struct ProcessInfo {
    std::string name;
    std::string processName;
    std::string path;
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;
    std::string userName;

    // `names` resolves the user id; a snapshot passes one cache for all its processes, and the
    // identity it read already while listing them (`known`), so "status" is not read twice.
    static std::optional<ProcessInfo> initWith(std::int32_t pid, const platform::procstat::ProcessSampleReader& reader,
                                               UserNameCache* names = nullptr,
                                               const platform::procstat::ProcessIdentity* known = nullptr);
};

// How the snapshot makes an identity for a process id, so another source can stand in.
using IProcessInfo = std::function<std::optional<ProcessInfo>(std::int32_t pid)>;

// Per-process network use is not measured; the snapshot holds one and never asks it anything.
struct ProcessNetworkUsage {};

}  // namespace macosnative
