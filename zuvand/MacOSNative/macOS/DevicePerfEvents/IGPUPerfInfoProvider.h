#pragma once
// One provider of the periodic device sample: the display processors, in the order they are found.
//
//   std::optional<std::vector<GPUPerfInfo>> answer = provider->tryGetGPU();   // absent: it could not be read
//
// Called on the device performance source's queue only; an implementation needs no locking for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

struct GPUPerfInfo {
    std::string model;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint64_t totalMemory = 0;
    std::uint32_t integratedGPU = 0;
    std::uint32_t gpuUtilization = 0;

    bool operator==(const GPUPerfInfo& other) const = default;
    // The six fields as a JSON map under their names.
    std::string debugDescription() const;
};

class IGPUPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<std::vector<GPUPerfInfo>> tryGetGPU() = 0;
};

}  // namespace macosnative
