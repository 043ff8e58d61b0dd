#pragma once
// The processor load tick counters, summed over all processors since boot; the device sample
// turns two of them into percentages.
//
//   CPUPerfInfoProvider cpu{platform::hoststats::ProcessorLoad()};   // a fixture root in tests
//   if (auto sample = cpu.tryGetCPU()) use(sample->userTime, sample->totalTime);
//
// One caller at a time; no state between calls.
#include "MacOSNative/macOS/DevicePerfEvents/ICPUPerfInfoProvider.h"
#include "platform/hoststats/ProcessorLoad.h"

namespace macosnative {

class CPUPerfInfoProvider final : public ICPUPerfInfoProvider {
public:
    explicit CPUPerfInfoProvider(platform::hoststats::ProcessorLoad load = platform::hoststats::ProcessorLoad());

    std::optional<CPUPerfInfo> tryGetCPU() override;

private:
    const platform::hoststats::ProcessorLoad load_;
};

}  // namespace macosnative
