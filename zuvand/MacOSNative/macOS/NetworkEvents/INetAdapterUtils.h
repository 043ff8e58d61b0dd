#pragma once
// What the tracker needs of the adapter information (NetAdapterUtils.h is the module's):
// enumeration, the four refreshes of one adapter with their outcomes, and the change watcher.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/NetworkEvents/INetEventWatcher.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapter.h"

namespace macosnative {

// Each field an OR of AdapterUpdateFlag values; 0 when the group was not looked at.
struct NetAdapterUpdateResults {
    unsigned device = 0;
    unsigned connection = 0;
    unsigned properties = 0;
    unsigned statistics = 0;
};

class INetAdapterUtils {
public:
    virtual ~INetAdapterUtils() = default;
    virtual std::vector<std::string> retrieveAdapters() = 0;
    virtual std::optional<std::string> getPhysAddr(const std::string& bsdName) = 0;
    virtual NetAdapterUpdateResults updateAdapterInfo(NetAdapter& adapter) = 0;
    virtual NetAdapterUpdateResults updateWifiInfo(NetAdapter& adapter) = 0;
    virtual NetAdapterUpdateResults updateStatsInfo(NetAdapter& adapter) = 0;
    virtual NetAdapterUpdateResults updateConnectionInfo(NetAdapter& adapter) = 0;
    virtual void startListeningNetworkEvent(INetEventWatcher::Handler handler) = 0;
    virtual void stopListeningNetworkEvent() = 0;
};

}  // namespace macosnative
