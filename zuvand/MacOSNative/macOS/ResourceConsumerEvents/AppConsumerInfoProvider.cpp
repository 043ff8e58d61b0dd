#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerInfoProvider.h"

#include <unistd.h>

#include <chrono>

#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/processlist/ProcessList.h"
#include "platform/procstat/ProcessSampleReader.h"

namespace macosnative {

double secondsSince1970(const platform::clock::Clock& clock) {
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

AppConsumerInfoProvider AppConsumerInfoProvider::reading(const std::filesystem::path& procRoot,
                                                         std::shared_ptr<platform::clock::Clock> clock) {
    auto reader = std::make_shared<platform::procstat::ProcessSampleReader>(procRoot);
    AppConsumerInfoProvider provider;
    // Kernel threads run no program: they are not listed, so no snapshot logs them as unreadable.
    provider.processList = [list = platform::processlist::ProcessList(procRoot), reader] {
        std::vector<std::int32_t> pids = list.allProcessIds().value_or(std::vector<std::int32_t>{});
        std::erase_if(pids, [&](std::int32_t pid) {
            const auto who = reader->identity(pid);
            return pid == kKernelThreadParent || (who && who->ppid == kKernelThreadParent);
        });
        return pids;
    };
    provider.processInfoType = [reader](std::int32_t pid) { return ProcessInfo::initWith(pid, *reader); };
    provider.resourceUsageType = [reader](std::int32_t pid) { return ProcessResourceUsage::initWith(pid, *reader); };
    provider.clock = std::move(clock);
    return provider;
}

std::optional<std::vector<AppConsumerInfo>> AppConsumerInfoProvider::snapshot(std::int64_t snapshotCount) const {
    std::vector<AppConsumerInfo> records;
    for (const std::int32_t pid : processList()) {
        std::optional<ProcessInfo> info = processInfoType(pid);
        std::optional<ProcessResourceUsage> usage;
        if (info) {
            usage = resourceUsageType(pid);
        }
        if (!info || !usage) {
            if (::geteuid() == 0) {
                Logger::logError("Could not initialize AppConsumerInfo for pid: %d", pid);
            }
            continue;
        }
        records.emplace_back(*info, *usage, snapshotCount, secondsSince1970(*clock));
    }
    if (records.empty()) {
        return std::nullopt;
    }
    return records;
}

}  // namespace macosnative
