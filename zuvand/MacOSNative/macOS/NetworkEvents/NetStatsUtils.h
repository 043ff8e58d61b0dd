#pragma once
// Line rate and cumulative byte counters of an interface, from the kernel's interface MIB. One
// read of the MIB fills a cache for every interface; each entry is handed out once, so the next
// query for the same interface reads the kernel again.
//
//   NetStatsUtils stats(platform::netconfig::InterfaceMib{});
//   if (auto prop = stats.getStatsProp("en0")) adapter.recvBps.update(prop->ibytes);
//
// Called on the tracker's queue.
#include <map>

#include "MacOSNative/macOS/NetworkEvents/INetStatsUtils.h"
#include "platform/netconfig/InterfaceMib.h"

namespace macosnative {

class NetStatsUtils final : public INetStatsUtils {
public:
    explicit NetStatsUtils(platform::netconfig::InterfaceMib mib);

    std::optional<StatsProp> getStatsProp(const std::string& bsdName) override;

private:
    void refreshStatsCache();

    const platform::netconfig::InterfaceMib mib_;
    std::map<std::string, StatsProp> propCache_;
};

}  // namespace macosnative
