#pragma once
// Takes a snapshot: one fresh AppConsumerInfo for every process that can be read, in the order
// of the process list. Where the ids, identities and usages come from is fixed by its creator,
// so tests and other sources can stand in for the machine's.
//
//   auto taker = AppConsumerInfoProvider::reading("/proc", clock);
//   if (auto records = taker.snapshot(12)) ... one record per readable process ...
//
// A plain value; one caller at a time (it runs on the resource-consumer source's queue).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfo.h"
#include "platform/clock/Clock.h"

namespace macosnative {

struct AppConsumerInfoProvider {
    std::function<std::vector<std::int32_t>()> processList;
    IProcessInfo processInfoType;
    IProcessResourceUsage resourceUsageType;
    ProcessNetworkUsage networkUsageType;
    std::shared_ptr<platform::clock::Clock> clock;

    // Everything read from the procfs at `procRoot`.
    static AppConsumerInfoProvider reading(const std::filesystem::path& procRoot,
                                           std::shared_ptr<platform::clock::Clock> clock);

    // Nothing when no process could be read.
    std::optional<std::vector<AppConsumerInfo>> snapshot(std::int64_t snapshotCount) const;
};

// Seconds since 1970 of a clock's reading.
double secondsSince1970(const platform::clock::Clock& clock);

}  // namespace macosnative
