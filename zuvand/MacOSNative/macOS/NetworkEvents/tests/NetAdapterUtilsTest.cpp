// The adapter information over the fixture machine: identity, connection, Wi-Fi and statistics
// refreshes and their outcomes.
#include <gtest/gtest.h>

#include "FixtureMachine.h"
#include "platform/clock/ManualClock.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using testing::FixtureMachine;

// The update outcomes as plain numbers, since the results are unsigned masks. An "==" below
// demands exactly that outcome, while "&" allows others beside it, and 0 means that no outcome was
// reported.
constexpr unsigned kUnavailable = 2, kUnchanged = 16, kChanged = 64;

class NetAdapterUtilsTest : public ::testing::Test {
protected:
    // The interfaces and the Wi-Fi file are in place before the utilities are made. en0 is the
    // wired adapter and en1 the wireless one in all the tests here.
    void SetUp() override {
        machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
        machine.addInterface("en1", 3, true, "a4:83:e7:00:00:01");
        machine.writeWifi(testing::FixtureMachine::readFile(testing::fixture("wifi/home-5ghz.json")));
        utils = machine.makeUtils();
    }

    // Declared before the utilities, so it is destroyed after them and its folder and programs
    // last as long as they may be read.
    FixtureMachine machine;
    std::shared_ptr<NetAdapterUtils> utils;
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(NetAdapterUtilsTest, EnumerationAndIdentity) {
    auto names = utils->retrieveAdapters();
    // The order of the listing is not part of what is checked, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"en0", "en1"}));
    EXPECT_EQ(utils->getPhysAddr("en1"), "a4:83:e7:00:00:01");
    EXPECT_FALSE(utils->getPhysAddr("en9"));

    NetAdapter wifi("en1", clock);
    EXPECT_EQ(utils->updateAdapterInfo(wifi).device, kChanged);
    EXPECT_EQ(wifi.adapterType, NetAdapterType::Wireless);
    EXPECT_EQ(wifi.adapterDesc, "Wi-Fi");
    EXPECT_EQ(wifi.model, "Wireless Network Adapter");
    // The first refresh filled every property it found, so the same refresh on an unchanged
    // machine has nothing to report but Unchanged.
    EXPECT_EQ(utils->updateAdapterInfo(wifi).device, kUnchanged);

    // en9 is not on the machine. The refresh reports only Unavailable and leaves the adapter with
    // its initial type.
    NetAdapter unknown("en9", clock);
    const auto results = utils->updateAdapterInfo(unknown);
    EXPECT_EQ(results.device, kUnavailable);
    EXPECT_EQ(unknown.adapterType, NetAdapterType::Unknown);

    machine.setAddress("en1", "a4:83:e7:00:00:09");
    // The interfaces are listed again after the address file changed, and the refresh that follows
    // then carries the new address.
    utils->retrieveAdapters();
    EXPECT_TRUE(utils->updateAdapterInfo(wifi).device & kChanged);
    EXPECT_EQ(wifi.physAddr, "a4:83:e7:00:00:09");
}

TEST_F(NetAdapterUtilsTest, ConnectionBreadcrumbAndAddresses) {
    utils->retrieveAdapters();
    NetAdapter wired("en0", clock);
    utils->updateAdapterInfo(wired);
    // The link and an address are both needed for a connection, so both are set before the
    // refresh.
    machine.setLink("en0", true);
    machine.setIpv4("en0", {"192.168.1.10"});
    auto results = utils->updateConnectionInfo(wired);
    EXPECT_EQ(results.connection, kChanged);
    EXPECT_TRUE(results.properties & kChanged);
    EXPECT_TRUE(wired.connected);
    // 36 is the length of a UUID as text: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(wired.connectionBreadcrumb.size(), 36u);
    EXPECT_EQ(wired.ipv4Ips, (std::set<std::string>{"192.168.1.10"}));
    const std::string first = wired.connectionBreadcrumb;
    // Upper-casing the breadcrumb must change nothing, which shows that its letters are capitals
    // already. Digits and hyphens are not affected.
    EXPECT_EQ(first, [&] {
        std::string upper = first;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        return upper;
    }());

    results = utils->updateConnectionInfo(wired);
    EXPECT_EQ(results.connection, kUnchanged);
    EXPECT_EQ(wired.connectionBreadcrumb, first);

    machine.setLink("en0", false);
    results = utils->updateConnectionInfo(wired);
    EXPECT_EQ(results.connection, kChanged);
    // Going down is reported as a connection change alone. The addresses are cleared without a
    // property outcome, and the breadcrumb stays, so it still identifies the connection that has
    // just ended.
    EXPECT_EQ(results.properties, 0u);
    EXPECT_FALSE(wired.connected);
    EXPECT_TRUE(wired.ipv4Ips.empty());
    EXPECT_EQ(wired.connectionBreadcrumb, first);

    // The address is still in the store, so the link alone brings the connection back. It counts
    // as a new one and gets a new breadcrumb.
    machine.setLink("en0", true);
    utils->updateConnectionInfo(wired);
    EXPECT_NE(wired.connectionBreadcrumb, first);
}

TEST_F(NetAdapterUtilsTest, LinkLocalAddressAloneIsNotAConnection) {
    utils->retrieveAdapters();
    NetAdapter wired("en0", clock);
    machine.setLink("en0", true);
    machine.setIpv4("en0", {"169.254.3.4"});
    const auto results = utils->updateConnectionInfo(wired);
    EXPECT_EQ(results.connection, kUnchanged);
    EXPECT_FALSE(wired.connected);
    EXPECT_TRUE(wired.ipv4Ips.empty());
}

TEST_F(NetAdapterUtilsTest, RoamingClearsTheWifiReadings) {
    utils->retrieveAdapters();
    NetAdapter wifi("en1", clock);
    utils->updateAdapterInfo(wifi);
    auto results = utils->updateWifiInfo(wifi);
    EXPECT_TRUE(results.properties & kChanged);
    EXPECT_EQ(results.statistics, kChanged);
    EXPECT_EQ(wifi.dot11Ssid, "Home");
    EXPECT_EQ(wifi.dot11AvailableModes.size(), 6u);
    // The same network again changes no property, but it still adds a reading, so the signal
    // counter goes from 1 to 2.
    results = utils->updateWifiInfo(wifi);
    EXPECT_EQ(results.properties, kUnchanged);
    EXPECT_EQ(wifi.dot11SignalRssi.readingCount(), 2u);

    machine.writeWifi(R"({"interfaces": [{"name": "en1", "phyMode": 6, "security": 11,
        "channel": {"number": 6, "band": 1}, "ssid": "Office", "rssi": -70, "transmitRate": 300}]})");
    // The network changes from Home to Office. Readings of the old one must not enter the new
    // averages, so the counters are emptied before the new reading goes in: each holds 1 and not
    // 3.
    results = utils->updateWifiInfo(wifi);
    EXPECT_TRUE(results.properties & kChanged);
    EXPECT_EQ(wifi.dot11Ssid, "Office");
    EXPECT_FLOAT_EQ(wifi.dot11Frequency, 2.4f);
    EXPECT_EQ(wifi.dot11SecurityStandard, NetDot11SecurityStandard::Wpa3Personal);
    for (auto* counter :
         {&wifi.dot11SignalRssi, &wifi.dot11SignalQuality, &wifi.dot11RxRateBps, &wifi.dot11TxRateBps}) {
        EXPECT_EQ(counter->readingCount(), 1u);
    }
    // Time has to pass after the reading before its average is asked for. The signal of -70 comes
    // out as a quality of 60, which matches 2 * (-70 + 100).
    clock->advance(1s);
    ASSERT_TRUE(wifi.dot11SignalQuality.read());
    EXPECT_DOUBLE_EQ(wifi.dot11SignalQuality.read()->value, 60);
}

TEST_F(NetAdapterUtilsTest, StatisticsOfEthernetAndWifi) {
    utils->retrieveAdapters();
    NetAdapter wired("en0", clock);
    NetAdapter wifi("en1", clock);
    // Names the same interface as the wired adapter but never gets its type from
    // updateAdapterInfo. With the type still Unknown the statistics refresh reports nothing, even
    // though en0 has counters to read.
    NetAdapter untyped("en0", clock);
    utils->updateAdapterInfo(wired);
    utils->updateAdapterInfo(wifi);
    EXPECT_EQ(utils->updateStatsInfo(untyped).statistics, 0u);
    EXPECT_EQ(utils->updateStatsInfo(wired).statistics, kChanged);
    EXPECT_EQ(wired.rxRateBps.readingCount(), 1u);

    // With both interfaces gone the wired adapter has no counters left and reports 0. The wireless
    // one still reports a change, because its signal comes from the Wi-Fi file, which is
    // untouched.
    machine.removeInterface("en0");
    machine.removeInterface("en1");
    EXPECT_EQ(utils->updateStatsInfo(wired).statistics, 0u);
    EXPECT_EQ(utils->updateStatsInfo(wifi).statistics, kChanged);
    // A signal of 0 counts as no reading, and the entry gives no transmit rate, so nothing is left
    // to report.
    machine.writeWifi(R"({"interfaces": [{"name": "en1", "rssi": 0}]})");
    EXPECT_EQ(utils->updateStatsInfo(wifi).statistics, 0u);
}

}  // namespace
}  // namespace macosnative
