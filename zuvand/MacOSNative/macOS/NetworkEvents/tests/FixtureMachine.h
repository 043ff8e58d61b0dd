#pragma once
// A machine of fixtures for the adapter source's tests: an interface folder laid out as the
// kernel's, a recorded dynamic store the test sets link state and addresses in, the IPv6
// configuration folder, a Wi-Fi fixture file, system profiler fixture programs and a recorded
// registry.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapterUtils.h"
#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/NetworkPreferences.h"
#include "platform/wifi/FixtureWifiClient.h"
#include "testing/TempFolder.h"

namespace macosnative::testing {

std::filesystem::path fixture(const std::string& name);

class FixtureMachine {
public:
    FixtureMachine();

    void addInterface(const std::string& name, int index, bool wireless, const std::string& address);
    void removeInterface(const std::string& name);
    void setAddress(const std::string& name, const std::string& address);
    void setCounters(const std::string& name, std::uint64_t received, std::uint64_t sent, long megabits);
    void setLink(const std::string& name, bool active);
    void setIpv4(const std::string& name, const std::vector<std::string>& addresses);
    void setIpv6(const std::string& name, const std::vector<std::string>& addresses);
    void disableIpv6(const std::string& name, bool disabled);
    void writeWifi(const std::string& json);
    static std::string readFile(const std::filesystem::path& path);
    // A program in place of the system profiler that prints the fixture output of that case, or
    // that runs the shell lines `prelude` first.
    std::string profiler(const std::string& outputCase);
    std::string profilerRunning(const std::string& prelude);

    std::string net() const { return (folder_ / "net").string(); }
    std::string conf() const { return (folder_ / "conf").string(); }
    std::string wifiPath() const { return (folder_ / "wifi.json").string(); }
    platform::netconfig::NetworkInterfaceList list() const { return platform::netconfig::NetworkInterfaceList(net()); }
    platform::netconfig::NetworkPreferences preferences() const {
        return platform::netconfig::NetworkPreferences(list(), conf());
    }
    std::shared_ptr<IIORegistrySearching> registry() const;

    // The adapter information over these fixtures (the watcher over the interface folder).
    std::shared_ptr<NetAdapterUtils> makeUtils(const std::string& profilerPath = {});

    const std::shared_ptr<platform::netconfig::DynamicStore> store = platform::netconfig::DynamicStore::recorded({});

private:
    FixtureProgram& newProfiler();

    zv::testing::TempFolder folder_;
    std::vector<std::unique_ptr<FixtureProgram>> profilers_;
};

}  // namespace macosnative::testing
