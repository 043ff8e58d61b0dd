// The battery provider over fixed registry answers and a manual clock; the network provider over
// fixture interface folders.
#include <gtest/gtest.h>

#include <cmath>

#include "FixedRegistry.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DevicePerfEvents/BatteryPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/NetworkPerfInfoProvider.h"
#include "platform/clock/ManualClock.h"
#include "platform/ioregistry/SysfsRegistry.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using platform::plist::PropertyNumber;
using platform::plist::PropertyValue;
using namespace std::chrono_literals;

// A null serialKey makes an entry with no serial number at all, and the serial argument is then
// ignored. That differs from an empty serial, which is set as a value.
PropertyDictionary Battery(const char* serialKey, const char* serial, std::int64_t capacity) {
    PropertyDictionary battery;
    if (serialKey) {
        battery.set(serialKey, PropertyValue(serial));
    }
    battery.set("AppleRawCurrentCapacity", PropertyValue::integer(capacity));
    return battery;
}

// The registry and the clock are declared before the provider because members are made in that
// order and the provider is built from both. The provider lives for the whole test, so successive
// samples are compared with each other.
class BatteryTest : public ::testing::Test {
protected:
    // Uses EXPECT rather than ASSERT because a function that returns a value cannot use the fatal
    // form. An absent answer comes back as an empty list.
    std::vector<BatteryPerfInfo> sample(std::int64_t capacity) {
        registry->answers["AppleSmartBattery"] = {{Battery("Serial", "B1", capacity)}};
        auto list = provider.tryGetPerfInfo();
        EXPECT_TRUE(list && list->size() == 1u);
        return list ? *list : std::vector<BatteryPerfInfo>{};
    }
    std::shared_ptr<FixedRegistry> registry = std::make_shared<FixedRegistry>();
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
    BatteryPerfInfoProvider provider{registry, clock};
};

// Rates are capacity change per second, rounded to two decimals, with only the side that applies
// set. From 4000, 3990 after 5 s is 10 / 5 = 2.0 discharge, 4003 after 5 s is 3 / 5 = 0.6 charge,
// and 3999 after 3 s is 1 / 3, given as 0.33.
TEST_F(BatteryTest, RatesAgainstTheBatterysPreviousSample) {
    struct Case {
        std::int64_t next;
        std::chrono::seconds after;
        double charge;
        double discharge;
    };
    for (const Case c :
         {Case{3990, 5s, 0, 2.0}, Case{4003, 5s, 0.6, 0}, Case{3999, 3s, 0, 0.33}, Case{4000, 7s, 0, 0}}) {
        SCOPED_TRACE(c.next);
        // Each case needs a provider with no earlier sample, or its first reading would be rated
        // against the case before. The clock is shared and simply runs on, since only the time
        // between the two samples counts.
        BatteryPerfInfoProvider fresh{registry, clock};
        registry->answers["AppleSmartBattery"] = {{Battery("Serial", "B1", 4000)}};
        const auto first = fresh.tryGetPerfInfo();
        ASSERT_TRUE(first && first->size() == 1u);
        EXPECT_EQ((*first)[0].chargeRate, 0);
        EXPECT_EQ((*first)[0].dischargeRate, 0);
        EXPECT_EQ((*first)[0].capacityRemaining, 4000);
        clock->advance(c.after);
        registry->answers["AppleSmartBattery"] = {{Battery("Serial", "B1", c.next)}};
        const auto second = fresh.tryGetPerfInfo();
        ASSERT_TRUE(second && second->size() == 1u);
        EXPECT_DOUBLE_EQ((*second)[0].chargeRate, c.charge);
        EXPECT_DOUBLE_EQ((*second)[0].dischargeRate, c.discharge);
    }
}

// Four entries come in and two go out, in their input order: the first has no serial number and
// the third no capacity. B2 was not in the earlier sample, so it has nothing to be rated against
// and starts at zero.
TEST_F(BatteryTest, ANewBatteryStartsAtZeroAndEntriesNeedASerialAndACapacity) {
    sample(4000);
    clock->advance(5s);
    PropertyDictionary noCapacity;
    noCapacity.set("Serial", PropertyValue("B3"));
    // B1 was the only entry before and is now the last, so its rate of (4000 - 3990) / 5 = 2.0
    // shows that samples are matched by serial number and not by position.
    registry->answers["AppleSmartBattery"] = {{Battery(nullptr, "", 10), Battery("BatterySerialNumber", "B2", 100),
                                               noCapacity, Battery("Serial", "B1", 3990)}};
    const auto list = provider.tryGetPerfInfo();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].serialNumber, "B2");
    EXPECT_EQ((*list)[0].dischargeRate, 0);
    EXPECT_EQ((*list)[1].serialNumber, "B1");
    EXPECT_DOUBLE_EQ((*list)[1].dischargeRate, 2.0);
}

// An empty serial number still counts as one, so the entry is kept and rated against its own past.
// When both keys are present, BatterySerialNumber is the one used.
TEST_F(BatteryTest, AnEmptySerialNumberIsTheBatterysOwnAndTheOtherKeyWinsOverIt) {
    registry->answers["AppleSmartBattery"] = {{Battery("Serial", "", 4000)}};
    ASSERT_EQ(provider.tryGetPerfInfo()->size(), 1u);
    clock->advance(5s);
    // Had this entry been taken under its empty Serial, its 100 would be compared with a far
    // larger earlier capacity and show a discharge. As B2 it is new and must show zero.
    PropertyDictionary both = Battery("Serial", "", 100);
    both.set("BatterySerialNumber", PropertyValue("B2"));
    registry->answers["AppleSmartBattery"] = {{Battery("Serial", "", 3990), both}};
    const auto list = provider.tryGetPerfInfo();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].serialNumber, "");
    EXPECT_DOUBLE_EQ((*list)[0].dischargeRate, 2.0);
    EXPECT_EQ((*list)[1].serialNumber, "B2");
    EXPECT_EQ((*list)[1].dischargeRate, 0);
}

// A laptop whose two batteries report blank serial numbers, read from a /sys tree.
TEST_F(BatteryTest, BatteriesWithBlankSerialNumbersAreEachReportedAgainstTheirOwnSample) {
    zv::testing::TempFolder sys;
    // Writes one battery folder under devices and links it from class/power_supply, as the kernel
    // lays it out. The link is made on the first call only, because making it again would throw; a
    // later call just rewrites the files behind it.
    const auto battery = [&](const std::string& name, const std::string& charge) {
        const std::string folder = "devices/LNXSYSTM:00/PNP0C0A:00/power_supply/" + name;
        sys.Write(folder + "/type", "Battery\n");
        sys.Write(folder + "/serial_number", "        \n");
        sys.Write(folder + "/charge_now", charge + "\n");
        if (!std::filesystem::exists(sys / ("class/power_supply/" + name))) {
            std::filesystem::create_directories(sys / "class/power_supply");
            std::filesystem::create_directory_symlink(sys / folder, sys / ("class/power_supply/" + name));
        }
    };
    // charge_now is in microampere-hours and the provider reports thousandths of that: 4000000 is
    // read as 4000.
    battery("BAT0", "4000000");
    battery("BAT1", "2000000");
    BatteryPerfInfoProvider laptop(
        std::make_shared<IORegistry>(std::make_shared<platform::ioregistry::SysfsRegistry>(sys.path())), clock);
    const auto first = laptop.tryGetPerfInfo();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 2u);
    clock->advance(5s);
    battery("BAT0", "3990000");
    battery("BAT1", "2010000");
    const auto second = laptop.tryGetPerfInfo();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 2u);
    // The serial number file holds only blanks, and these are trimmed down to an empty text.
    EXPECT_EQ((*second)[0].serialNumber, "");
    EXPECT_EQ((*second)[0].capacityRemaining, 3990);
    // BAT0 went from 4000 to 3990 and BAT1 from 2000 to 2010, each by 10 in 5 s. One earlier
    // sample shared under the empty serial number would set one battery's figure against the
    // other's and give rates in the hundreds.
    EXPECT_DOUBLE_EQ((*second)[0].dischargeRate, 2.0);
    EXPECT_EQ((*second)[1].capacityRemaining, 2010);
    EXPECT_DOUBLE_EQ((*second)[1].chargeRate, 2.0);
}

// A failed search must leave both the earlier capacities and their time alone. If it moved the
// time forward, the last sample would be rated as 10 / 5 = 2.0 instead of 10 / 10 = 1.0.
TEST_F(BatteryTest, AFailedSearchKeepsTheSamplingTime) {
    testing::LogCapture lines;
    sample(4000);
    clock->advance(5s);
    // An absent answer is a failed search, which is logged; an empty list would be a search that
    // found nothing.
    registry->answers["AppleSmartBattery"].reset();
    EXPECT_FALSE(provider.tryGetPerfInfo());
    EXPECT_EQ(lines.texts(), std::vector<std::string>{"Error: Could not fetch Battery perf info."});
    clock->advance(5s);
    EXPECT_DOUBLE_EQ(sample(3990)[0].dischargeRate, 1.0);  // over the ten seconds since the last success
}

// A machine without a battery is a success with no entries, so callers can tell it from a failed
// search, which gives no list.
TEST_F(BatteryTest, NoBatteriesIsAnEmptyList) {
    registry->answers["AppleSmartBattery"] = std::vector<PropertyDictionary>{};
    const auto list = provider.tryGetPerfInfo();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

// The capacity drops by 10 while the clock stands still, so a plain division by the elapsed time
// would give infinity.
TEST_F(BatteryTest, AnIntervalOfZeroGivesRatesOfZero) {
    sample(4000);
    const auto same = sample(3990);  // no time has passed
    EXPECT_EQ(same[0].dischargeRate, 0.0);
    EXPECT_EQ(same[0].chargeRate, 0.0);
    EXPECT_TRUE(std::isfinite(same[0].dischargeRate));
}

class NetworkTest : public ::testing::Test {
protected:
    // Writes one interface folder in the layout of /sys/class/net. An empty address also sets the
    // address length to 0, and statistics = false leaves the counters out. The receive errors are
    // ten times the index, so each interface has its own figure.
    void add(const std::string& name, int index, const char* flags, const char* state, const char* address,
             bool statistics = true) {
        const std::string folder = "sys/class/net/" + name + "/";
        root.Write(folder + "ifindex", std::to_string(index) + "\n");
        root.Write(folder + "flags", std::string(flags) + "\n");
        root.Write(folder + "operstate", std::string(state) + "\n");
        root.Write(folder + "carrier", "1\n");
        root.Write(folder + "address", std::string(address) + "\n");
        root.Write(folder + "addr_len", std::string(*address ? "6" : "0") + "\n");
        if (statistics) {
            root.Write(folder + "statistics/rx_errors", std::to_string(index * 10) + "\n");
            // The value lies just above 32 bits: for index 2 it is 4294967298, whose low 32 bits
            // are 2.
            root.Write(folder + "statistics/tx_errors", std::to_string(4294967296ull + index) + "\n");
        }
    }
    // Builds a new provider on each call, so a test can add interfaces between two reads.
    std::optional<std::vector<NetworkPerfInfo>> read() {
        return NetworkPerfInfoProvider(platform::hoststats::InterfaceList(root.path().string())).tryGetNetwork();
    }
    zv::testing::TempFolder root;
};

// Each dropped interface fails for one reason: lo has the loopback flag 0x8, eth1 is in state
// down, eth2 lacks the up flag 0x1, and eth3 has no counters. The state "unknown" is no bar, as
// tun0 shows. The result follows the interface index (2, 3, 6) and not the order of writing.
TEST_F(NetworkTest, OnlyActiveNonLoopbackLinkEntries) {
    add("wlan0", 3, "0x1003", "up", "a4:83:e7:01:0b:ff");
    add("lo", 1, "0x9", "unknown", "00:00:00:00:00:00");
    add("eth0", 2, "0x1003", "up", "3c:52:82:01:02:03");
    add("eth1", 4, "0x1003", "down", "3c:52:82:01:02:04");
    add("eth2", 5, "0x1002", "up", "3c:52:82:01:02:05");
    add("tun0", 6, "0x1091", "unknown", "");
    add("eth3", 7, "0x1003", "up", "3c:52:82:01:02:07", false);
    const auto list = read();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].interfaceName, "eth0");
    EXPECT_EQ((*list)[0].macAddress, "3c:52:82:01:02:03");
    EXPECT_EQ((*list)[0].inErrors, 20u);
    EXPECT_EQ((*list)[0].outErrors, 2u);  // the counter's low 32 bits
    EXPECT_EQ((*list)[1].interfaceName, "wlan0");
    EXPECT_EQ((*list)[1].macAddress, "a4:83:e7:01:0b:ff");
    EXPECT_EQ((*list)[2].interfaceName, "tun0");
    EXPECT_EQ((*list)[2].macAddress, "00:00:00:00:00:00");  // no address to render
}

// The two reads fail differently and log different lines. At first there is no interface folder to
// list; then the list can be read but holds only the loopback interface.
TEST_F(NetworkTest, NoActiveInterfaceOrNoListIsAbsent) {
    testing::LogCapture lines;
    EXPECT_FALSE(read());
    add("lo", 1, "0x9", "unknown", "00:00:00:00:00:00");
    EXPECT_FALSE(read());
    EXPECT_EQ(lines.texts(), (std::vector<std::string>{"Error: Could not fetch Network perf info. getifaddrs() failed.",
                                                       "Error: Could not fetch Network perf info."}));
}

// A new entry counts as link-level until its family is changed. Each byte is written as two
// digits, so 0 becomes 00, and an entry of another family gives all zeros even though its address
// bytes are still set.
TEST_F(NetworkTest, OnlyLinkLevelEntriesRenderAnAddress) {
    platform::hoststats::InterfaceAddress entry;
    entry.address = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(NetworkPerfInfoProvider::macAddress(entry), "00:01:02:03:04:05");
    entry.family = 2;
    EXPECT_EQ(NetworkPerfInfoProvider::macAddress(entry), "00:00:00:00:00:00");
}

}  // namespace
}  // namespace macosnative
