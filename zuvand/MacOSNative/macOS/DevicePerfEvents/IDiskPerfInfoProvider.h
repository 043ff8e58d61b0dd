#pragma once
// One provider of the periodic device sample: disk throughput, latency and free space.
//
//   std::optional<DiskPerfInfo> answer = provider->tryGetPerfInfo();   // absent: it could not be read
//
// Called on the device performance source's queue only; an implementation needs no locking for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

struct DiskPerfInfo {
    double readLatency = 0;        // seconds per read
    double writeLatency = 0;       // seconds per write
    std::uint64_t readSpeed = 0;   // bytes per second
    std::uint64_t writeSpeed = 0;  // bytes per second
    double totalFreeSpace = 0;     // MB, two decimals
};

class IDiskPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<DiskPerfInfo> tryGetPerfInfo() = 0;
};

}  // namespace macosnative
