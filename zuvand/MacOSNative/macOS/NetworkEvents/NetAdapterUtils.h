#pragma once
// The one place where a NetAdapter is filled: enumerates the Ethernet and Wi-Fi adapters and
// refreshes one adapter's identity, connection, Wi-Fi association and statistics from the
// lookups, storing what changed and reporting per group what happened; also starts and stops
// the change watcher for the tracker.
//
//   NetAdapterUtils utils(interfaces, ip, watcher, dot11, devices, stats);
//   for (const auto& name : utils.retrieveAdapters()) {
//       NetAdapter adapter(name);
//       if (!has(utils.updateAdapterInfo(adapter).device, AdapterUpdateFlag::Unavailable)) ...
//   }
//
// Called on the tracker's queue only, one operation at a time.
#include <map>

#include "MacOSNative/macOS/NetworkEvents/INetAdapterUtils.h"
#include "MacOSNative/macOS/NetworkEvents/INetDeviceInfoUtils.h"
#include "MacOSNative/macOS/NetworkEvents/INetDot11Utils.h"
#include "MacOSNative/macOS/NetworkEvents/INetIPUtils.h"
#include "MacOSNative/macOS/NetworkEvents/INetInterfaceUtils.h"
#include "MacOSNative/macOS/NetworkEvents/INetStatsUtils.h"

namespace macosnative {

class NetAdapterUtils final : public INetAdapterUtils {
public:
    NetAdapterUtils(std::shared_ptr<INetInterfaceUtils> interfaceUtils, std::shared_ptr<INetIPUtils> ipUtils,
                    std::shared_ptr<INetEventWatcher> watcher, std::shared_ptr<INetDot11Utils> dot11Utils,
                    std::shared_ptr<INetDeviceInfoUtils> deviceUtils, std::shared_ptr<INetStatsUtils> statsUtils);

    std::vector<std::string> retrieveAdapters() override;
    std::optional<std::string> getPhysAddr(const std::string& bsdName) override;
    NetAdapterUpdateResults updateAdapterInfo(NetAdapter& adapter) override;
    NetAdapterUpdateResults updateWifiInfo(NetAdapter& adapter) override;
    NetAdapterUpdateResults updateStatsInfo(NetAdapter& adapter) override;
    NetAdapterUpdateResults updateConnectionInfo(NetAdapter& adapter) override;
    void startListeningNetworkEvent(INetEventWatcher::Handler handler) override;
    void stopListeningNetworkEvent() override;

private:
    void resetAdapterConnection(NetAdapter& adapter);
    unsigned takeWifiReading(NetAdapter& adapter);

    std::map<std::string, NetInterface> adapterDict_;
    const std::shared_ptr<INetInterfaceUtils> interfaceUtils_;
    const std::shared_ptr<INetIPUtils> ipUtils_;
    const std::shared_ptr<INetEventWatcher> netWatcher_;
    const std::shared_ptr<INetDot11Utils> dot11Utils_;
    const std::shared_ptr<INetDeviceInfoUtils> deviceUtils_;
    const std::shared_ptr<INetStatsUtils> statsUtils_;
};

}  // namespace macosnative
