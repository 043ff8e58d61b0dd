// The watcher, the lookups and the source on real interfaces: a veth pair made, addressed,
// brought down and up in the test's own network namespace (tests/in-network-namespace), one pair
// for each test, so the cases pass in one run too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/NetworkEvents/NetAdapterEvents.h"
#include "MacOSNative/macOS/NetworkEvents/NetEventWatcher.h"
#include "MacOSNative/macOS/NetworkEvents/NetIPUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetInterfaceUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetStatsUtils.h"
#include "RecordedEvents.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using platform::netconfig::NetworkInterfaceList;
using platform::netconfig::NetworkPreferences;

void ip(std::vector<std::string> arguments) {
    CommandRunner runner;
    ASSERT_TRUE(runner.runWithCommand("/usr/sbin/ip", arguments)) << arguments.front();
    ASSERT_EQ(runner.exitCode(), 0) << runner.stdErr().value_or("");
}

// The veth pair demo0 / demo1 of one test, up while it lives and removed when it goes (removing
// one end removes both), so the next test of the same run makes it anew.
class VethPair {
public:
    VethPair() {
        ip({"link", "add", "demo0", "type", "veth", "peer", "name", "demo1"});
        ip({"link", "set", "demo1", "up"});
        ip({"link", "set", "demo0", "up"});
    }
    ~VethPair() { ip({"link", "del", "demo0"}); }
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;
};

class RealInterfacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Never make interfaces in the machine's own namespace.
        const char* inside = std::getenv("ZV_IN_NETWORK_NAMESPACE");
        ASSERT_TRUE(inside != nullptr && std::string(inside) == "1") << "run through tests/in-network-namespace";
        veth.emplace();
    }
    std::optional<VethPair> veth;
    const NetworkInterfaceList list{"/sys/class/net", true};
    const NetworkPreferences preferences{list};
};

TEST_F(RealInterfacesTest, LookupsSeeTheVethPair) {
    const auto interfaces = NetInterfaceUtils(list).getInterfaces();
    std::vector<std::string> names;
    for (const auto& interface : interfaces) {
        names.push_back(interface.bsdName);
        EXPECT_EQ(interface.interfaceType, NetAdapterType::Ethernet);
        EXPECT_TRUE(interface.physAddr);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"demo0", "demo1"}));
    EXPECT_TRUE(NetInterfaceUtils(NetworkInterfaceList()).getInterfaces().empty());

    NetIPUtils lookups(platform::netconfig::DynamicStore::create("NetAdapterIPUtils"), preferences);
    EXPECT_TRUE(zv::testing::Eventually([&] { return lookups.isLinkActive("demo0"); }));
    ip({"addr", "add", "10.20.0.5/24", "dev", "demo0"});
    auto prop = lookups.getIpProp("demo0");
    ASSERT_TRUE(prop);
    EXPECT_EQ(prop->ipv4Ips, (std::set<std::string>{"10.20.0.5"}));
    EXPECT_TRUE(prop->hasNonLinkLocalAddress);
    ip({"addr", "del", "10.20.0.5/24", "dev", "demo0"});
    EXPECT_TRUE(lookups.getIpProp("demo0")->ipv4Ips.empty());
    ip({"link", "set", "demo1", "down"});
    EXPECT_FALSE(lookups.isLinkActive("demo0"));

    NetStatsUtils stats{platform::netconfig::InterfaceMib()};
    EXPECT_TRUE(stats.getStatsProp("demo0"));
    EXPECT_TRUE(stats.getStatsProp("lo"));
}

TEST_F(RealInterfacesTest, WatcherReportsLinkAndAddressChanges) {
    auto watcher = std::make_shared<NetEventWatcher>("/sys/class/net", preferences);
    std::mutex mutex;
    std::vector<std::pair<std::string, NetNotifTypeFlag>> seen;
    const auto saw = [&](const std::string& name, NetNotifTypeFlag flag) {
        std::lock_guard lock(mutex);
        return std::find(seen.begin(), seen.end(), std::make_pair(name, flag)) != seen.end();
    };
    watcher->startWatch([&](const std::string& name, NetNotifTypeFlag flag) {
        std::lock_guard lock(mutex);
        seen.emplace_back(name, flag);
    });
    // The watch subscribes on its own thread: change the link until it is seen.
    bool up = false;
    EXPECT_TRUE(zv::testing::Eventually([&] {
        ip({"link", "set", "demo1", up ? "up" : "down"});
        up = !up;
        return saw("demo0", NetNotifTypeFlag::ConnectionChange);
    }));
    ip({"link", "set", "demo1", "up"});
    ip({"addr", "add", "10.20.0.5/24", "dev", "demo0"});
    EXPECT_TRUE(zv::testing::Eventually([&] { return saw("demo0", NetNotifTypeFlag::PropertyChange); }));
    watcher->stopWatch();
    const std::size_t stopped = seen.size();
    ip({"addr", "add", "10.20.0.6/24", "dev", "demo0"});
    ip({"link", "set", "demo1", "down"});
    ip({"link", "set", "demo1", "up"});
    watcher->processNetworkChange({"State:/Network/Interface/demo0/Link"});
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.size(), stopped);
}

TEST_F(RealInterfacesTest, SourceReportsConnectionAndDisconnection) {
    using testing::RecordedEvents;
    RecordedEvents::clear();
    ip({"addr", "add", "10.20.0.5/24", "dev", "demo0"});
    NetAdapterEventsSetup setup;
    setup.includeVirtualInterfaces = true;
    setup.systemProfilerPath = "/nonexistent/system_profiler";
    auto forwarder = std::make_shared<EventForwarder>(&RecordedEvents::onAdapter, &RecordedEvents::onEvent);
    auto source = std::make_shared<NetAdapterEvents>(forwarder, 3600, 0.3, 0.2, 0.1, setup);
    source->start();
    const auto seenEvent = [](net_event_l2_type_t type, const std::string& ipv4) {
        for (const auto& seen : RecordedEvents::seen()) {
            if (!seen.adapterRecord && seen.type == type && (ipv4.empty() || seen.ipv4 == ipv4)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(zv::testing::Eventually([&] { return seenEvent(NET_EVENT_L2_CONNECTED, "10.20.0.5"); }));
    EXPECT_TRUE(zv::testing::Eventually([&] { return seenEvent(NET_EVENT_L2_STATS, ""); }));
    ip({"link", "set", "demo1", "down"});
    EXPECT_TRUE(zv::testing::Eventually([&] { return seenEvent(NET_EVENT_L2_DISCONNECTED, ""); }));
    source->stop();
    const std::size_t stopped = RecordedEvents::count();
    ip({"link", "set", "demo1", "up"});
    forwarder->createNetConnectedEventFor(*std::make_shared<NetAdapter>("demo0"));
    EXPECT_EQ(RecordedEvents::count(), stopped);
}

}  // namespace
}  // namespace macosnative
