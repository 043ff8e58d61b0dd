#pragma once
// One provider of the periodic device sample: memory in use.
//
//   std::optional<MemoryPerfInfo> answer = provider->tryGetPerfInfo();   // absent: it could not be read
//
// Called on the device performance source's queue only; an implementation needs no locking for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

struct MemoryPerfInfo {
    std::uint64_t totalPhysical = 0;  // bytes
    std::uint64_t inUse = 0;          // bytes
    float usagePercent = 0;
    float pageFileUsage = 0;
};

class IMemoryPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<MemoryPerfInfo> tryGetPerfInfo() = 0;
};

}  // namespace macosnative
