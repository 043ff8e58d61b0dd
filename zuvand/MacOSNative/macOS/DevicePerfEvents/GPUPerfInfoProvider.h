#pragma once
// The machine's graphics processors and how busy each is: display PCI devices paired with their
// accelerators, accelerators no device takes, the built-in flag from the system profiler,
// integrated processors first.
//
//   GPUPerfInfoProvider gpus(std::make_shared<IORegistry>(), std::make_shared<SystemProfiler>(runner));
//   if (auto list = gpus.tryGetGPU()) ...   // absent only when a registry search fails
//
// No state between calls; each call searches the registry twice and runs the profiler once,
// blocking the caller. One caller at a time.
#include <memory>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "MacOSNative/macOS/DevicePerfEvents/GPURegistryAttributes.h"
#include "MacOSNative/macOS/DevicePerfEvents/IGPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/ISystemProfilerSearching.h"

namespace macosnative {

class GPUPerfInfoProvider final : public IGPUPerfInfoProvider {
public:
    GPUPerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry,
                        std::shared_ptr<ISystemProfilerSearching> systemProfiler);

    std::optional<std::vector<GPUPerfInfo>> tryGetGPU() override;

    using Candidates = std::vector<std::shared_ptr<const GPURegistryAttributes>>;
    // Each PCI device with the accelerators that match it, then the accelerators left over.
    static Candidates mergeMatching(const std::vector<GPURegistryInfo>& pcis,
                                    std::vector<GPURegistryInfo> accelerators);
    // The built-in flag of the first profile of the same model (and device, when both know it).
    static Candidates addIsBuiltInStatus(Candidates entries,
                                         const std::optional<std::vector<GPUSystemProfile>>& profiles);

    const std::string ioPCIDevicesKey = "IOPCIDevice";

private:
    const std::shared_ptr<IIORegistrySearching> ioRegistry_;
    const std::shared_ptr<ISystemProfilerSearching> systemProfiler_;
};

}  // namespace macosnative
