#pragma once
// Memory in use and the file-backed share of memory, from the host statistics: in use counts
// active, compressed and wired pages; inactive, speculative and free pages do not count.
//
//   MemoryPerfInfoProvider memory(std::make_shared<HostStatistics>());
//   if (auto info = memory.tryGetPerfInfo()) use(info->usagePercent);
//
// One caller at a time; no state of its own.
#include <memory>

#include "MacOSNative/macOS/DevicePerfEvents/IHostStatistics.h"
#include "MacOSNative/macOS/DevicePerfEvents/IMemoryPerfInfoProvider.h"

namespace macosnative {

class MemoryPerfInfoProvider final : public IMemoryPerfInfoProvider {
public:
    explicit MemoryPerfInfoProvider(std::shared_ptr<IHostStatistics> hostStatistics);

    std::optional<MemoryPerfInfo> tryGetPerfInfo() override;

private:
    const std::shared_ptr<IHostStatistics> hostStatistics_;
};

}  // namespace macosnative
