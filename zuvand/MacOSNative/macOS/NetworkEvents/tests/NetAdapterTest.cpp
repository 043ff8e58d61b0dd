/*
 * Pins down what the rest of the adapter code takes for granted about NetAdapter and its
 * enumerations. The adapter tests cover the initial values, the averaging of readings over a
 * hand-moved clock, and the outcome reported when the adapter type is put. The enumeration tests
 * cover the conversions between cases, texts and integers, in both directions and for input that
 * matches no case. Texts and integer values are checked literally, so renaming or renumbering a
 * case fails here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MacOSNative/macOS/NetworkEvents/NetAdapter.h"
#include "MacOSNative/macOS/NetworkEvents/NetEnumerations.h"
#include "platform/clock/ManualClock.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;

TEST(NetAdapter, ANewAdapterHoldsOnlyItsNameAndInitialValues) {
    auto clock = std::make_shared<platform::clock::ManualClock>();
    NetAdapter adapter("en1", clock);
    EXPECT_EQ(adapter.bsdName(), "en1");
    EXPECT_FALSE(adapter.connected);
    // Goes through the properties by address so that one loop covers them all. A new text property
    // is checked only once it is added to this list.
    for (const std::string* textProperty :
         {&adapter.manufacturer, &adapter.model, &adapter.driverName, &adapter.driverProvider, &adapter.driverVersion,
          &adapter.driverProblemDesc, &adapter.firmwareVersion, &adapter.firmwareRevision, &adapter.physAddr,
          &adapter.adapterDesc, &adapter.connectionBreadcrumb, &adapter.ipv4DhcpServer, &adapter.dot11Ssid,
          &adapter.dot11Bssid, &adapter.dot11BssIpv4Addr}) {
        EXPECT_TRUE(textProperty->empty());
    }
    for (const auto* textSet : {&adapter.ipv4Ips, &adapter.ipv4DnsServers, &adapter.ipv4Gateways, &adapter.ipv6Ips,
                                &adapter.ipv6DnsServers, &adapter.ipv6Gateways}) {
        EXPECT_TRUE(textSet->empty());
    }
    EXPECT_TRUE(adapter.dot11AvailableModes.empty());
    EXPECT_TRUE(adapter.dot11BssAvailableModes.empty());
    // Joins the flags with "or", so the check fails as soon as one of them starts out true.
    EXPECT_FALSE(adapter.driverProblem || adapter.ipv4Enabled || adapter.ipv6Enabled || adapter.ipv4DhcpEnabled ||
                 adapter.dot11BssWpsEnabled);
    EXPECT_EQ(adapter.adapterType, NetAdapterType::Unknown);
    EXPECT_EQ(adapter.dot11WifiGen, NetWifiGen::Unknown);
    EXPECT_EQ(adapter.dot11BssWifiGen, NetWifiGen::Unknown);
    EXPECT_EQ(adapter.dot11Mode, NetDot11Mode::Unknown);
    EXPECT_EQ(adapter.dot11SecurityStandard, NetDot11SecurityStandard::Unknown);
    EXPECT_EQ(adapter.dot11AuthType, NetDot11AuthAlgo::None);
    EXPECT_EQ(adapter.dot11Encryption, NetDot11EncryptAlgo::None);
    EXPECT_EQ(adapter.dot11BssWpsMode, NetDot11WpsMode::None);
    EXPECT_EQ(adapter.dot11Frequency, 0.0f);
    EXPECT_EQ(adapter.dot11Channel, 0);
    EXPECT_EQ(adapter.dot11Bandwidth, 0);
    for (const ValueCounter* counter : {&adapter.dot11SignalQuality, &adapter.dot11SignalRssi, &adapter.rxRateBps,
                                        &adapter.txRateBps, &adapter.dot11RxRateBps, &adapter.dot11TxRateBps}) {
        // Counting the readings tells a counter with none from one whose reading is 0.
        EXPECT_EQ(counter->readingCount(), 0u);
    }
    // Before any update there is no value at all, which is not the same as a rate of 0.
    EXPECT_FALSE(adapter.recvBps.read());
    EXPECT_FALSE(adapter.sentBps.read());
}

// The readings -50 and -60 are each followed by 2 s, so the mean is (-50 - 60) / 2 = -55 and the
// span is 2 + 2 = 4. The clock moves only by advance, so a counter stamped by another clock would
// not give exactly 4.
TEST(NetAdapter, TheCountersAreStampedByTheAdaptersClock) {
    auto clock = std::make_shared<platform::clock::ManualClock>();
    NetAdapter adapter("en0", clock);
    adapter.dot11SignalRssi.append(-50);
    clock->advance(2s);
    adapter.dot11SignalRssi.append(-60);
    clock->advance(2s);
    EXPECT_EQ(adapter.dot11SignalRssi.read(), (SampleValue{-55, 4}));
}

// The outcome depends on the type held before the call, so the order of these steps matters.
// Unknown counts as no information: it reports Unavailable and leaves Wireless in place, so a
// failed lookup cannot wipe out a known type. The last step shows that one known type still
// replaces another.
TEST(NetAdapter, PuttingTheTypeComparesThenStores) {
    NetAdapter adapter("en1");
    EXPECT_EQ(adapter.putAdapterType(NetAdapterType::Wireless), AdapterUpdateFlag::Changed);
    EXPECT_EQ(adapter.adapterType, NetAdapterType::Wireless);
    EXPECT_EQ(adapter.putAdapterType(NetAdapterType::Wireless), AdapterUpdateFlag::Unchanged);
    EXPECT_EQ(adapter.putAdapterType(NetAdapterType::Unknown), AdapterUpdateFlag::Unavailable);
    EXPECT_EQ(adapter.adapterType, NetAdapterType::Wireless);
    EXPECT_EQ(adapter.putAdapterType(NetAdapterType::Ethernet), AdapterUpdateFlag::Changed);
    EXPECT_EQ(adapter.adapterType, NetAdapterType::Ethernet);
}

TEST(NetAdapter, UpdateOutcomesCombineBitByBit) {
    // The leading 0u makes the result a plain unsigned from the first step on. Unchanged is 16 and
    // Changed is 64, so both together give 80, and the Unavailable bit, 2, stays clear.
    unsigned flags = 0u | AdapterUpdateFlag::Unchanged | AdapterUpdateFlag::Changed;
    EXPECT_EQ(flags, 80u);
    EXPECT_TRUE(has(flags, AdapterUpdateFlag::Changed));
    EXPECT_FALSE(has(flags, AdapterUpdateFlag::Unavailable));
    EXPECT_EQ(static_cast<unsigned>(AdapterUpdateFlag::Unavailable), 2u);
}

TEST(NetEnumerations, EachCaseHasItsText) {
    EXPECT_EQ(text(NetDot11SecurityStandard::WpaPersonalMixed), "WPA/WPA2 Personal");
    // The casts tie integers to cases: 5 must give the same text as WpaPersonalMixed above.
    // Inserting a case in the middle of an enumeration would shift the later values and fail here.
    EXPECT_EQ(text(static_cast<NetDot11SecurityStandard>(5)), "WPA/WPA2 Personal");
    EXPECT_EQ(text(static_cast<NetDot11EncryptAlgo>(12)), "GCMP-AES-128");
    EXPECT_EQ(text(static_cast<NetDot11AuthAlgo>(6)), "WPA3 Enterprise 192");
    // The letter case is not uniform, "Wep" here but "Dynamic WEP" below, and since texts are
    // matched exactly the difference has to be kept.
    EXPECT_EQ(text(NetDot11SecurityStandard::Wep), "Wep");
    EXPECT_EQ(text(NetDot11SecurityStandard::DynamicWep), "Dynamic WEP");
    EXPECT_EQ(text(NetDot11SecurityStandard::Ihv), "IHV");
    EXPECT_EQ(text(NetDot11EncryptAlgo::Ihv), "IHV");
    EXPECT_EQ(text(NetDot11AuthAlgo::Ihv), "IHV");
    EXPECT_EQ(text(NetAdapterType::Ethernet), "Ethernet");
    EXPECT_EQ(text(NetWifiGen::Wifi6E), "Wifi6E");
    EXPECT_EQ(text(NetDot11Mode::Original), "Original");
    EXPECT_EQ(text(NetDot11Mode::ax), "802.11ax");
}

// Turns each value into its text and back. Two cases sharing a text would fail, because the text
// can give back only one of them. The upper bounds are inclusive and written by hand, so a case
// added at the end is covered only when its bound is raised.
TEST(NetEnumerations, EveryTextBuildsBackItsCase) {
    for (int value = 0; value <= 15; ++value) {
        auto standard = static_cast<NetDot11SecurityStandard>(value);
        EXPECT_EQ(fromText<NetDot11SecurityStandard>(text(standard)), standard);
    }
    for (int value = 0; value <= 14; ++value) {
        auto algo = static_cast<NetDot11EncryptAlgo>(value);
        EXPECT_EQ(fromText<NetDot11EncryptAlgo>(text(algo)), algo);
    }
    for (int value = 0; value <= 10; ++value) {
        auto algo = static_cast<NetDot11AuthAlgo>(value);
        EXPECT_EQ(fromText<NetDot11AuthAlgo>(text(algo)), algo);
    }
    // The modes and the Wi-Fi generations both run from 0 to 8, so one loop serves the two.
    for (int value = 0; value <= 8; ++value) {
        EXPECT_EQ(fromText<NetDot11Mode>(text(static_cast<NetDot11Mode>(value))), static_cast<NetDot11Mode>(value));
        EXPECT_EQ(fromText<NetWifiGen>(text(static_cast<NetWifiGen>(value))), static_cast<NetWifiGen>(value));
    }
    EXPECT_EQ(fromText<NetAdapterType>("Wireless"), NetAdapterType::Wireless);
}

// Matching is exact, letter case included: "WEP" builds nothing because the case's text is "Wep".
// A text that matches no case, the empty one among them, gives nullopt and not Unknown.
TEST(NetEnumerations, OnlyExactTextsBuildACase) {
    EXPECT_EQ(fromText<NetDot11Mode>("802.11ac"), NetDot11Mode::ac);
    EXPECT_EQ(fromText<NetDot11Mode>("802.11AC"), std::nullopt);
    EXPECT_EQ(fromText<NetDot11SecurityStandard>("WEP"), std::nullopt);
    EXPECT_EQ(fromText<NetAdapterType>(""), std::nullopt);
    EXPECT_EQ(fromText<NetWifiGen>("wifi6"), std::nullopt);
}

TEST(NetEnumerations, OnlyListedIntegersBuildACase) {
    struct Case {
        int value;
        std::optional<NetNotifTypeFlag> flag;
    };
    // Only a single listed value builds a case. 3 lies between listed values, 64 lies above 32 and
    // -1 is negative, and all three give nullopt. The value is printed on failure, since the loop
    // alone would not tell which entry failed.
    for (const Case& entry :
         {Case{0, NetNotifTypeFlag::None}, Case{1, NetNotifTypeFlag::DeviceAdded}, Case{3, std::nullopt},
          Case{16, NetNotifTypeFlag::Refresh}, Case{32, NetNotifTypeFlag::StatsGather}, Case{64, std::nullopt},
          Case{-1, std::nullopt}}) {
        EXPECT_EQ(fromValue<NetNotifTypeFlag>(entry.value), entry.flag) << entry.value;
    }
    EXPECT_EQ(fromValue<NetDot11WpsMode>(8), NetDot11WpsMode::PushButton);
    EXPECT_EQ(fromValue<NetDot11WpsMode>(3), std::nullopt);
    // DeviceAdded is 1 and StatsGather is 32, so the combined value is 33. Such a combination is
    // asked bit by bit with has and is not turned back into one case.
    EXPECT_TRUE(has(0 | NetNotifTypeFlag::DeviceAdded | NetNotifTypeFlag::StatsGather, NetNotifTypeFlag::StatsGather));
    EXPECT_FALSE(has(0 | NetNotifTypeFlag::DeviceAdded, NetNotifTypeFlag::Refresh));
}

}  // namespace
}  // namespace macosnative
