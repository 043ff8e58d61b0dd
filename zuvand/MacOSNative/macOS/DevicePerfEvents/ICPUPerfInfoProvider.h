#pragma once
// One provider of the periodic device sample: the processor load tick counters.
//
//   std::optional<CPUPerfInfo> answer = provider->tryGetCPU();   // absent: it could not be read
//
// Called on the device performance source's queue only; an implementation needs no locking for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

// Tick counts summed over all processors since boot.
struct CPUPerfInfo {
    std::int64_t userTime = 0;
    std::int64_t niceTime = 0;
    std::int64_t idleTime = 0;
    std::int64_t systemTime = 0;
    double totalTime = 0;
};

class ICPUPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<CPUPerfInfo> tryGetCPU() = 0;
};

}  // namespace macosnative
