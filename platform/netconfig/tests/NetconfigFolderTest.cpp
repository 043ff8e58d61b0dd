// The interface list, the interface figures and the service configuration read from a folder
// laid out as the kernel's interface folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/netconfig/DynamicStore.h"
#include "platform/netconfig/InterfaceMib.h"
#include "platform/netconfig/NetworkInterfaceList.h"
#include "platform/netconfig/NetworkPreferences.h"
#include "testing/TempFolder.h"

namespace platform::netconfig {
namespace {

namespace fs = std::filesystem;

// Lays out a temporary folder like the kernel's interface tree for the tests here. add() must come
// before write() for the same name, since write() goes through the link that add() makes;
// ReplaceFile also serves files outside that tree, such as the IPv6 settings.
class InterfaceFolder {
public:
    // A real-looking interface: its folder under devices/, linked from net/.
    void add(const std::string& name, int index, int type, bool isVirtual, const std::string& address = "",
             const std::vector<std::string>& marks = {}) {
        // The target's path is what tells a virtual interface from a hardware one here; no file in
        // the folder says so.
        const fs::path device = folder_ / (isVirtual ? "devices/virtual/net" : "devices/pci0000:00/net") / name;
        folder_.Write(device.lexically_relative(folder_.path()) / "type", std::to_string(type) + "\n");
        folder_.Write(device.lexically_relative(folder_.path()) / "ifindex", std::to_string(index) + "\n");
        folder_.Write(device.lexically_relative(folder_.path()) / "address", address + "\n");
        folder_.Write(device.lexically_relative(folder_.path()) / "flags", "0x1003\n");
        // A mark is an empty directory whose presence alone counts, such as "wireless" or
        // "bridge".
        for (const auto& mark : marks) {
            fs::create_directories(device / mark);
        }
        fs::create_directories(net());
        fs::create_symlink(device, net() / name);
    }
    void write(const std::string& name, const std::string& file, const std::string& text) {
        // canonical follows the link to the device folder and throws when the name was not added.
        ReplaceFile(fs::canonical(net() / name) / file, text);
    }
    static void ReplaceFile(const fs::path& path, const std::string& text) {
        // Makes parents such as statistics/ on demand. Opening with "w" then empties an existing
        // file, so a test can change a value halfway.
        fs::create_directories(path.parent_path());
        std::FILE* out = std::fopen(path.c_str(), "w");
        // A fatal assertion leaves this function but not the test that called it, and it needs a
        // void return type.
        ASSERT_NE(out, nullptr);
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
    fs::path net() const { return folder_ / "net"; }
    fs::path root() const { return folder_.path(); }

private:
    zv::testing::TempFolder folder_;
};

// Reduces a list to its names, so one comparison checks both the members and their order.
std::vector<std::string> names(const std::vector<NetworkInterface>& interfaces) {
    std::vector<std::string> listed;
    for (const auto& interface : interfaces) {
        listed.push_back(interface.name);
    }
    return listed;
}

// Index order is what the second expectation proves: veth0 has index 7 and comes after wlan0 with
// index 3, though it sorts before it by name. The interfaces are also added out of order. lo and
// tun0 differ from the rest by their type; br0, tap0 and bond0 have type 1 like eth0 and differ by
// a mark directory.
TEST(NetworkInterfaceListTest, ListsEthernetAndWirelessInIndexOrderAndSkipsTheRest) {
    InterfaceFolder folder;
    folder.add("wlan0", 3, 1, false, "02:00:00:00:00:03", {"wireless"});
    folder.add("lo", 1, 772, true, "00:00:00:00:00:00");
    folder.add("eth0", 2, 1, false, "02:00:00:00:00:02");
    folder.add("br0", 4, 1, true, "02:00:00:00:00:04", {"bridge"});
    folder.add("tun0", 5, 65534, true);
    folder.add("tap0", 6, 1, true, "02:00:00:00:00:06", {"tun_flags"});
    folder.add("veth0", 7, 1, true, "02:00:00:00:00:07");
    folder.add("bond0", 8, 1, true, "02:00:00:00:00:08", {"bonding"});

    EXPECT_EQ(names(NetworkInterfaceList(folder.net().string()).interfaces()),
              (std::vector<std::string>{"eth0", "wlan0"}));
    // The second argument lets in the plain virtual veth0, while the marked ones and the other
    // types stay out.
    EXPECT_EQ(names(NetworkInterfaceList(folder.net().string(), true).interfaces()),
              (std::vector<std::string>{"eth0", "wlan0", "veth0"}));

    const auto wireless = NetworkInterfaceList(folder.net().string()).find("wlan0");
    ASSERT_TRUE(wireless);
    EXPECT_EQ(wireless->kind, NetworkInterface::Kind::wireless);
    EXPECT_EQ(wireless->hardwareAddress, "02:00:00:00:00:03");
    EXPECT_EQ(wireless->displayName, "Wi-Fi");
}

TEST(NetworkInterfaceListTest, AliasNamesTheInterfaceAndAMissingAddressIsAbsent) {
    InterfaceFolder folder;
    // An empty address still writes a file holding just a line break, which has to read as absent
    // and not as an empty text.
    folder.add("eth0", 2, 1, false, "");
    folder.write("eth0", "ifalias", "Office dock\n");
    const auto wired = NetworkInterfaceList(folder.net().string()).find("eth0");
    ASSERT_TRUE(wired);
    EXPECT_FALSE(wired->hardwareAddress);
    EXPECT_EQ(wired->displayName, "Office dock");
    // A name with a path part must find nothing, and a folder that does not exist must list
    // nothing.
    EXPECT_FALSE(NetworkInterfaceList(folder.net().string()).find("../eth0"));
    EXPECT_TRUE(NetworkInterfaceList((folder.root() / "none").string()).interfaces().empty());
}

// Rows count from 1, so with two interfaces 0 and 3 are the first numbers outside the range.
// Unlike the adapter list, this table includes lo.
TEST(InterfaceMibTest, RowsCarryNameLineRateAndByteCounters) {
    InterfaceFolder folder;
    folder.add("lo", 1, 772, true);
    folder.add("eth0", 2, 1, false, "02:00:00:00:00:02");
    folder.write("lo", "statistics/rx_bytes", "10\n");
    folder.write("lo", "statistics/tx_bytes", "20\n");
    // A speed of -1 has to come out as a rate of 0 and not as a huge unsigned number. For eth0,
    // 1000 in the file becomes 1000000000, a factor of one million.
    folder.write("lo", "speed", "-1\n");
    // Larger than 4294967295, so a counter cut to 32 bits would fail the comparison.
    folder.write("eth0", "statistics/rx_bytes", "123456789012\n");
    folder.write("eth0", "statistics/tx_bytes", "42\n");
    folder.write("eth0", "speed", "1000\n");

    InterfaceMib mib(folder.net().string());
    ASSERT_EQ(mib.interfaceCount(), 2u);
    const auto loopback = mib.row(1);
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->name, "lo");
    EXPECT_EQ(loopback->baudrate, 0u);
    const auto wired = mib.row(2);
    ASSERT_TRUE(wired);
    EXPECT_EQ(wired->name, "eth0");
    EXPECT_EQ(wired->baudrate, 1000000000u);
    EXPECT_EQ(wired->ibytes, 123456789012u);
    EXPECT_EQ(wired->obytes, 42u);
    EXPECT_FALSE(mib.row(0));
    EXPECT_FALSE(mib.row(3));
    EXPECT_FALSE(InterfaceMib((folder.root() / "none").string()).interfaceCount());
}

// add() writes no statistics files, so the interface exists but its row has to be absent, not
// filled with zeros.
TEST(InterfaceMibTest, RowWithoutCountersAnswersNothing) {
    InterfaceFolder folder;
    folder.add("eth0", 2, 1, false);
    EXPECT_FALSE(InterfaceMib(folder.net().string()).row(1));
}

// Takes the settings from a conf folder in the temporary tree, passed in place of the default
// root. The file says "disable", so 0 must give an enabled service and 1 a disabled one.
TEST(NetworkPreferencesTest, OneServicePerAdapterWithIpv6AsTheKernelSays) {
    InterfaceFolder folder;
    folder.add("eth0", 2, 1, false, "02:00:00:00:00:02");
    folder.add("eth1", 3, 1, false, "02:00:00:00:00:03");
    folder.add("lo", 1, 772, true);
    const fs::path conf = folder.root() / "conf";
    InterfaceFolder::ReplaceFile(conf / "eth0" / "disable_ipv6", "0\n");
    InterfaceFolder::ReplaceFile(conf / "eth1" / "disable_ipv6", "1\n");

    NetworkPreferences preferences(NetworkInterfaceList(folder.net().string()), conf.string());
    const auto services = preferences.services();
    ASSERT_TRUE(services);
    ASSERT_EQ(services->size(), 2u);
    EXPECT_EQ((*services)[0].bsdName, "eth0");
    EXPECT_TRUE((*services)[0].ipv4Enabled);
    EXPECT_TRUE((*services)[0].ipv6Enabled);
    EXPECT_EQ((*services)[1].bsdName, "eth1");
    EXPECT_FALSE((*services)[1].ipv6Enabled);

    const auto found = preferences.service(NetworkPreferences::serviceIdFor("eth1"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bsdName, "eth1");
    // An id can be computed for any name, but lo is not among the listed adapters, so no service
    // carries its id.
    EXPECT_FALSE(preferences.service(NetworkPreferences::serviceIdFor("lo")));
    EXPECT_EQ(NetworkPreferences::serviceIdFor("eth0").size(), 36u);
    EXPECT_NE(NetworkPreferences::serviceIdFor("eth0"), NetworkPreferences::serviceIdFor("eth1"));
}

// The two flags values differ in the lowest bit alone, 0x1003 against 0x1002, while carrier stays
// 1, so Active has to follow that bit. The file changes after the store was made and first asked,
// so an answer remembered from the first call would fail.
TEST(DynamicStoreTest, LinkKeyFollowsTheRunningFlag) {
    InterfaceFolder folder;
    folder.add("eth0", 2, 1, false);
    auto store = DynamicStore::create("test", folder.net().string());
    folder.write("eth0", "flags", "0x1003\n");
    folder.write("eth0", "carrier", "1\n");
    auto link = store->copyValue("State:/Network/Interface/eth0/Link");
    ASSERT_TRUE(link && link->dictionary());
    EXPECT_EQ(*link->dictionary()->boolean("Active"), true);
    folder.write("eth0", "flags", "0x1002\n");
    link = store->copyValue("State:/Network/Interface/eth0/Link");
    EXPECT_EQ(*link->dictionary()->boolean("Active"), false);
    // Neither an interface missing from the folder nor ".." in place of a name may give a value,
    // and the same holds for this Setup key.
    EXPECT_FALSE(store->copyValue("State:/Network/Interface/eth9/Link"));
    EXPECT_FALSE(store->copyValue("State:/Network/Interface/../Link"));
    EXPECT_FALSE(store->copyValue("Setup:/Network/Global/IPv4"));
}

// A recorded store is made from fixed values with no interface folder behind it: keys outside the
// given set are absent, and asking for notifications or a run loop source is turned down.
TEST(DynamicStoreTest, RecordedStoreAnswersItsValuesAndRefusesNotifications) {
    auto store = DynamicStore::recorded({{"State:/Network/Interface/en0/Link", plist::PropertyValue(true)}});
    EXPECT_TRUE(store->copyValue("State:/Network/Interface/en0/Link"));
    EXPECT_FALSE(store->copyValue("State:/Network/Interface/en1/Link"));
    EXPECT_FALSE(store->setNotificationKeys({}, {"State:/.*"}));
    EXPECT_EQ(store->makeRunLoopSource([](const std::vector<std::string>&) {}), nullptr);
}

}  // namespace
}  // namespace platform::netconfig
