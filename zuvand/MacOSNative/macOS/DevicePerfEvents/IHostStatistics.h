#pragma once
// The host's virtual-memory statistics, swap usage and memory size as one map keyed by the
// texts of VmStatistics (every key but "lookups" and "hits").
//
//   auto statistics = hostStatistics->tryGetVMStatistics();   // absent: a read failed
//
// Implementations state their own threading.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class IHostStatistics : public NativeObject {
public:
    using Statistics = std::map<std::string, std::int64_t, std::less<>>;

    virtual std::optional<Statistics> tryGetVMStatistics() = 0;
};

}  // namespace macosnative
