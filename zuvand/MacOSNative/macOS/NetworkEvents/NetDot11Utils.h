#pragma once
// The Wi-Fi facts of the adapter source: which Wi-Fi interfaces exist, what each is associated
// with, which PHY modes its hardware supports (from the system profiler's Wi-Fi report) and its
// current signal and link rate.
//
//   NetDot11Utils wifi(client, "/usr/sbin/system_profiler");
//   wifi.refreshWirelessNetworks();                   // at every adapter enumeration
//   if (auto basic = wifi.getBasicProps("en1")) use(basic->ssid);
//
// The interface objects stay between enumerations and are read live. The profiler run has a
// kill deadline (60 s unless given), so a profiler that hangs cannot hold the tracker's queue,
// and with it every adapter event, for ever. Called on the tracker's queue only.
#include <chrono>
#include <map>
#include <memory>

#include "MacOSNative/macOS/NetworkEvents/INetDot11Utils.h"
#include "platform/wifi/WifiClient.h"

namespace macosnative {

class NetDot11Utils final : public INetDot11Utils {
public:
    static constexpr std::chrono::milliseconds kDefaultProfilerDeadline = std::chrono::seconds(60);

    NetDot11Utils(std::shared_ptr<platform::wifi::WifiClient> client,
                  std::string systemProfilerPath = "/usr/sbin/system_profiler",
                  std::chrono::milliseconds profilerDeadline = kDefaultProfilerDeadline);

    void refreshWirelessNetworks() override;
    std::optional<Dot11BasicProps> getBasicProps(const std::string& bsdName) override;
    std::optional<Dot11StatsProps> getStatsProp(const std::string& bsdName) override;

    // The modes of a system profiler mode list ("802.11 a/b/g/n/ac").
    static std::set<NetDot11Mode> getAvailablePHYModes(const std::string& name, const std::string& modes);
    static NetDot11SecurityStandard getSecurityStandard(int security);

private:
    void retrieveAvailablePHYModes();
    std::shared_ptr<platform::wifi::WifiInterface> find(const std::string& bsdName) const;

    const std::shared_ptr<platform::wifi::WifiClient> client_;
    const std::string systemProfilerPath_;
    const std::chrono::milliseconds profilerDeadline_;
    std::map<std::string, std::shared_ptr<platform::wifi::WifiInterface>> dot11InterfaceDict_;
    std::map<std::string, std::set<NetDot11Mode>> dot11PHYModesDict_;
};

}  // namespace macosnative
