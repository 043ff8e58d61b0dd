#pragma once
// What the adapter information needs of the kernel's interface figures: line rate and byte
// counters (NetStatsUtils.h is the module's). Called on the tracker's queue only.
#include <cstdint>
#include <optional>
#include <string>

namespace macosnative {

struct StatsProp {
    std::uint64_t rxLinkRate = 0;  // bits per second
    std::uint64_t txLinkRate = 0;  // the same line rate: the kernel gives one figure
    std::uint64_t ibytes = 0;
    std::uint64_t obytes = 0;
};

class INetStatsUtils {
public:
    virtual ~INetStatsUtils() = default;
    // Each figure is handed out once; the next query for the interface reads the kernel again.
    virtual std::optional<StatsProp> getStatsProp(const std::string& bsdName) = 0;
};

}  // namespace macosnative
