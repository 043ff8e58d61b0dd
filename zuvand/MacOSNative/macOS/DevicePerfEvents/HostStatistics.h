#pragma once
// The machine's virtual-memory statistics as the map of IHostStatistics; the memory size is read
// once and kept.
//
//   HostStatistics statistics{platform::hoststats::VirtualMemory()};  // a fixture root in tests
//   auto map = statistics.tryGetVMStatistics();
//
// One caller at a time (the device sample's queue).
#include <optional>

#include "MacOSNative/macOS/DevicePerfEvents/IHostStatistics.h"
#include "platform/hoststats/VirtualMemory.h"

namespace macosnative {

class HostStatistics final : public IHostStatistics {
public:
    explicit HostStatistics(platform::hoststats::VirtualMemory memory = platform::hoststats::VirtualMemory());

    std::optional<Statistics> tryGetVMStatistics() override;

private:
    const platform::hoststats::VirtualMemory memory_;
    std::optional<std::uint64_t> totalRAM_;
};

}  // namespace macosnative
