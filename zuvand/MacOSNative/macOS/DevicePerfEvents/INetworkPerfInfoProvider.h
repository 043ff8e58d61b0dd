#pragma once
// One provider of the periodic device sample: the error counters of the network interfaces.
//
//   std::optional<std::vector<NetworkPerfInfo>> answer = provider->tryGetNetwork();   // absent: it could not be read
//
// Called on the device performance source's queue only; an implementation needs no locking for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

// Cumulative error counters of one interface.
struct NetworkPerfInfo {
    std::string interfaceName;
    std::string macAddress;
    std::uint32_t inErrors = 0;
    std::uint32_t outErrors = 0;
};

class INetworkPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<std::vector<NetworkPerfInfo>> tryGetNetwork() = 0;
};

}  // namespace macosnative
