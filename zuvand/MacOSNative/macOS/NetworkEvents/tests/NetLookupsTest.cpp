// The interface, address, device, traffic and Wi-Fi lookups over fixtures.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "FixtureMachine.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/NetworkEvents/NetDeviceInfoUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetDot11Utils.h"
#include "MacOSNative/macOS/NetworkEvents/NetIPUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetInterfaceUtils.h"
#include "MacOSNative/macOS/NetworkEvents/NetStatsUtils.h"
#include "testing/RunInChild.h"

namespace macosnative {
namespace {

using testing::FixtureMachine;
using testing::LogCapture;

// en1 is added first yet expected second, so the result does not follow the order of adding.
TEST(NetInterfaceUtilsTest, ListsAdaptersWithTypeAddressAndDescription) {
    FixtureMachine machine;
    machine.addInterface("en1", 3, true, "a4:83:e7:00:00:01");
    machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
    const auto interfaces = NetInterfaceUtils(machine.list()).getInterfaces();
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].bsdName, "en0");
    EXPECT_EQ(interfaces[0].interfaceType, NetAdapterType::Ethernet);
    EXPECT_EQ(interfaces[0].description, "Ethernet");
    EXPECT_EQ(interfaces[1].bsdName, "en1");
    EXPECT_EQ(interfaces[1].interfaceType, NetAdapterType::Wireless);
    EXPECT_EQ(interfaces[1].physAddr, "a4:83:e7:00:00:01");
}

// Out of descriptors, the list cannot be read: an error line, not a machine without adapters.
TEST(NetInterfaceUtilsTest, AListThatCannotBeReadAtTheDescriptorLimitIsLoggedAsAnError) {
    FixtureMachine machine;
    machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
    // The descriptor limit belongs to the whole process, so it is lowered in a child and the other
    // tests keep theirs.
    const auto outcome = zv::testing::RunCheckedInChild([&] {
        LogCapture log;
        NetInterfaceUtils utils(machine.list());
        // Read once with room to spare: a sanitizer's type check needs a pipe of its own for
        // each type it has not met yet, and would find none at the limit.
        ASSERT_EQ(utils.getInterfaces().size(), 1u);
        // Kept so that the limit can be put back at the end; only the soft limit is changed in
        // between.
        rlimit asFound{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &asFound), 0);
        // dup returns the lowest free number, so each number below it is in use. With 0 to 4 open
        // it returns 5, the limit becomes 6, and the next open finds no number under 6 and fails
        // with EMFILE. Closing this one descriptor later frees exactly one slot.
        const int highest = ::dup(0);
        ASSERT_GE(highest, 0);
        rlimit limit = asFound;
        limit.rlim_cur = static_cast<rlim_t>(highest + 1);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_TRUE(utils.getInterfaces().empty());
        const auto errors = log.atLevel(Logger::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], std::string("Error: Failed to list the network interfaces: ") + std::strerror(EMFILE));
        ::close(highest);
        // One free descriptor is enough to read the list again through the same object. The error
        // count staying at one shows that the earlier failure was not kept and that this read
        // added no error of its own.
        EXPECT_EQ(utils.getInterfaces().size(), 1u);
        EXPECT_EQ(log.atLevel(Logger::error).size(), 1u);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &asFound), 0);  // room for the type checks of the destructors
    });
    EXPECT_EQ(outcome.exitCode, 0);
}

// The link counts as down with no entry, with a false entry, with a value that is not a
// dictionary, and with no store at all.
TEST(NetIPUtilsTest, LinkIsActiveOnlyForATrueOrNonZeroActiveEntry) {
    FixtureMachine machine;
    NetIPUtils ip(machine.store, machine.preferences());
    EXPECT_FALSE(ip.isLinkActive("en0"));
    machine.setLink("en0", true);
    EXPECT_TRUE(ip.isLinkActive("en0"));
    machine.setLink("en0", false);
    EXPECT_FALSE(ip.isLinkActive("en0"));
    // The Active entry may be a number instead of a boolean; 1 counts as true.
    platform::plist::PropertyDictionary numeric;
    numeric.set("Active", platform::plist::PropertyValue::integer(1));
    machine.store->setValue("State:/Network/Interface/en0/Link", platform::plist::PropertyValue(numeric));
    EXPECT_TRUE(ip.isLinkActive("en0"));
    // The value here is a bare string in place of the dictionary. Its text being the name of the
    // entry must not make the link active.
    machine.store->setValue("State:/Network/Interface/en0/Link", platform::plist::PropertyValue("Active"));
    EXPECT_FALSE(ip.isLinkActive("en0"));
    EXPECT_FALSE(NetIPUtils(nullptr, machine.preferences()).isLinkActive("en0"));
}

TEST(NetIPUtilsTest, AddressesKeepOnlyValidTextsOfTheirFamily) {
    FixtureMachine machine;
    machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
    machine.setIpv4("en0", {"192.168.1.10", "not an address", "fe80::1"});
    machine.setIpv6("en0", {"2001:db8::5", "192.168.1.10"});
    NetIPUtils ip(machine.store, machine.preferences());
    EXPECT_EQ(ip.getV4Ips("en0"), (std::set<std::string>{"192.168.1.10"}));
    EXPECT_EQ(ip.getV6Ips("en0"), (std::set<std::string>{"2001:db8::5"}));
    const auto prop = ip.getIpProp("en0");
    ASSERT_TRUE(prop);
    EXPECT_TRUE(prop->ipv4Enabled);
    EXPECT_TRUE(prop->ipv6Enabled);
    EXPECT_TRUE(prop->hasNonLinkLocalAddress);
}

TEST(NetIPUtilsTest, DisabledIpv4ServiceAndLinkLocalIpv6OnlyIsNotConnectable) {
    FixtureMachine machine;
    machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
    // The one address lies in fe80::/10, so IPv6 is enabled while hasNonLinkLocalAddress stays
    // false.
    machine.setIpv6("en0", {"fe80::1c2b:3aff:fe4d:5e6f"});
    NetIPUtils ip(machine.store, machine.preferences());
    const auto prop = ip.getIpProp("en0");
    ASSERT_TRUE(prop);
    EXPECT_TRUE(prop->ipv6Enabled);
    EXPECT_FALSE(prop->hasNonLinkLocalAddress);

    // The address set above is not taken away, so the empty ipv6Ips below shows that getIpProp
    // leaves out the addresses of a disabled family. The same NetIPUtils object sees the change.
    machine.disableIpv6("en0", true);
    const auto without = ip.getIpProp("en0");
    EXPECT_FALSE(without->ipv6Enabled);
    EXPECT_TRUE(without->ipv6Ips.empty());
}

// en5 has an address but is never added as an interface, so no service stands behind it. The
// answer is then a filled-in result with everything off, and the address is not reported.
TEST(NetIPUtilsTest, AdapterWithoutServiceHasNothingEnabledAndUnreadablePreferencesGiveNothing) {
    FixtureMachine machine;
    machine.setIpv4("en5", {"10.0.0.5"});
    NetIPUtils ip(machine.store, machine.preferences());
    const auto prop = ip.getIpProp("en5");
    ASSERT_TRUE(prop);
    EXPECT_FALSE(prop->ipv4Enabled);
    EXPECT_TRUE(prop->ipv4Ips.empty());
    EXPECT_FALSE(prop->hasNonLinkLocalAddress);
    // Preferences that cannot be read give no result at all. A caller can so tell "nothing is
    // enabled" from "not known".
    NetIPUtils broken(machine.store, platform::netconfig::NetworkPreferences(
                                         platform::netconfig::NetworkInterfaceList("/nonexistent/net")));
    EXPECT_FALSE(broken.getIpProp("en5"));
}

TEST(NetIPUtilsTest, LinkLocalRules) {
    // An empty linkLocal means the text is not an address: 10.0.0 has three parts, and zz is not
    // hexadecimal. The IPv6 rows stand at the edge of fe80::/10, whose first group runs from fe80
    // to febf: febf::1 is still link-local and fec0::1 is not.
    struct Case {
        const char* address;
        std::optional<bool> linkLocal;
    } cases[] = {{"169.254.10.20", true}, {"192.168.1.2", false}, {"fe80::1", true},        {"febf::1", true},
                 {"fec0::1", false},      {"2001:db8::1", false}, {"10.0.0", std::nullopt}, {"zz::1", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(NetIPUtils::isLinkLocal(c.address), c.linkLocal) << c.address;
    }
    EXPECT_FALSE(NetIPUtils::hasNonLinkLocalIp({"169.254.10.20"}));
    EXPECT_TRUE(NetIPUtils::hasNonLinkLocalIp({"169.254.10.20", "192.168.1.2"}));
    // A text that cannot be parsed is not known to be link-local, so it counts as a non-link-local
    // address. Callers that want real addresses have to filter first, as getV4Ips and getV6Ips do.
    EXPECT_TRUE(NetIPUtils::hasNonLinkLocalIp({"garbage"}));
    EXPECT_FALSE(NetIPUtils::hasNonLinkLocalIp({}));
}

TEST(NetDeviceInfoUtilsTest, ControllerModelOrUsbDeviceNames) {
    FixtureMachine machine;
    NetDeviceInfoUtils devices(machine.registry(), "IOEthernetInterface", "IOEthernetController", "IOUSBHostDevice");
    {
        // A lookup before the first refresh finds nothing and logs that; it does not load the
        // registry data on its own.
        LogCapture log;
        EXPECT_FALSE(devices.getDevicePropByIORegistry("en0"));
        EXPECT_TRUE(log.contains("Did not to get IOEthernetInterfaces"));
    }
    // The lookups below answer from what this call gathers, so it has to come before them.
    devices.refreshIORegistryData();
    const auto builtin = devices.getDevicePropByIORegistry("en0");
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->model, "Ethernet Connection I219-LM");
    EXPECT_EQ(builtin->manufacturer, "Intel Corporation");
    const auto wifi = devices.getDevicePropByIORegistry("en1");
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->model, "Wireless Network Adapter");
    EXPECT_EQ(wifi->manufacturer, "Broadcom Inc.");
    const auto usb = devices.getDevicePropByIORegistry("en7");
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->model, "USB 10/100/1000 LAN");
    EXPECT_EQ(usb->manufacturer, "Realtek");
    EXPECT_FALSE(devices.getDevicePropByIORegistry("en9"));
}

// A read covers the whole machine and a query uses up the figure it returns. The first en0 query
// reads both adapters and hands out 1000 bytes; the second finds no en0 figure left, reads again
// and gets 5000. That second read also replaces the en1 figure nobody had asked for, so en1 shows
// 7.
TEST(NetStatsUtilsTest, EachFigureIsHandedOutOnceThenReadAgain) {
    FixtureMachine machine;
    machine.addInterface("en0", 2, false, "a4:83:e7:00:00:00");
    machine.addInterface("en1", 3, true, "a4:83:e7:00:00:01");
    machine.setCounters("en0", 1000, 2000, 1000);
    NetStatsUtils stats{platform::netconfig::InterfaceMib(machine.net())};
    const auto first = stats.getStatsProp("en0");
    ASSERT_TRUE(first);
    // The speed given to setCounters is multiplied by 1,000,000: 1000 becomes 1,000,000,000. For
    // en1 below, a speed of 0 stays 0.
    EXPECT_EQ(first->rxLinkRate, 1000000000u);
    EXPECT_EQ(first->txLinkRate, 1000000000u);
    EXPECT_EQ(first->ibytes, 1000u);
    EXPECT_EQ(first->obytes, 2000u);
    machine.setCounters("en0", 5000, 6000, 100);
    machine.setCounters("en1", 7, 8, 0);
    EXPECT_EQ(stats.getStatsProp("en0")->ibytes, 5000u);
    // en1 came from the same read as the second en0 query.
    const auto wifi = stats.getStatsProp("en1");
    EXPECT_EQ(wifi->ibytes, 7u);
    EXPECT_EQ(wifi->rxLinkRate, 0u);
    EXPECT_FALSE(stats.getStatsProp("en9"));
}

// An unknown adapter such as en9 above also gives an empty result, so the log line is what marks a
// read that failed.
TEST(NetStatsUtilsTest, UnreadableInterfaceFolderIsLogged) {
    LogCapture log;
    NetStatsUtils stats{platform::netconfig::InterfaceMib("/nonexistent/net")};
    EXPECT_FALSE(stats.getStatsProp("en0"));
    EXPECT_TRUE(log.contains("Error: Failed to get interface count"));
}

TEST(NetDot11UtilsTest, ModeListsOfTheProfiler) {
    using M = NetDot11Mode;
    // The text has to start with "802.11" and a space; without the space, "802.11a/b" gives
    // nothing. The rest is split at the slashes, each part is trimmed of spaces and tabs, and
    // parts that match no mode are skipped. "\tA/ b //n\t" splits into A, b, an empty part and n;
    // the match is case-sensitive, so b and n remain.
    struct Case {
        const char* text;
        std::set<M> modes;
    } cases[] = {{"802.11 a/b/g/n/ac", {M::a, M::b, M::g, M::n, M::ac}},
                 {"802.11 ax", {M::ax}},
                 {"802.11a/b", {}},
                 {"802.11 a/x/ac", {M::a, M::ac}},
                 {"802.11 a/b/g/n/ac/ax", {M::a, M::b, M::g, M::n, M::ac, M::ax}},
                 {"802.11 \tA/ b //n\t", {M::b, M::n}},
                 {"", {}}};
    for (const auto& c : cases) {
        EXPECT_EQ(NetDot11Utils::getAvailablePHYModes("en1", c.text), c.modes) << c.text;
    }
}

TEST(NetDot11UtilsTest, SecurityStandards) {
    using S = NetDot11SecurityStandard;
    // The position in the array is the raw value: 0 is Open, 4 is Wpa2Personal and 13 is
    // Wpa3Transition. Changing the order here changes the mapping under test.
    const S expected[] = {S::Open,       S::Wep,          S::WpaPersonal,    S::WpaPersonalMixed,   S::Wpa2Personal,
                          S::Personal,   S::DynamicWep,   S::WpaEnterprise,  S::WpaEnterpriseMixed, S::Wpa2Enterprise,
                          S::Enterprise, S::Wpa3Personal, S::Wpa3Enterprise, S::Wpa3Transition};
    for (int raw = 0; raw < 14; ++raw) {
        EXPECT_EQ(NetDot11Utils::getSecurityStandard(raw), expected[raw]) << raw;
    }
    // 14 and -1 are the nearest values outside the known range on either side.
    EXPECT_EQ(NetDot11Utils::getSecurityStandard(14), S::Unknown);
    EXPECT_EQ(NetDot11Utils::getSecurityStandard(-1), S::Unknown);
}

TEST(NetDot11UtilsTest, AssociationAndReadingOfAFiveGigahertzNetwork) {
    FixtureMachine machine;
    auto client = std::make_shared<platform::wifi::FixtureWifiClient>(testing::fixture("wifi/home-5ghz.json").string());
    NetDot11Utils wifi(client, machine.profiler("airport"));
    // The interfaces and their available modes are gathered here, so the refresh has to run before
    // the lookups.
    wifi.refreshWirelessNetworks();
    const auto basic = wifi.getBasicProps("en1");
    ASSERT_TRUE(basic);
    EXPECT_FLOAT_EQ(basic->frequency, 5.0f);
    EXPECT_EQ(basic->channel, 36);
    EXPECT_EQ(basic->securityStandard, NetDot11SecurityStandard::Wpa2Personal);
    EXPECT_EQ(basic->mode, NetDot11Mode::ac);
    EXPECT_EQ(basic->ssid, "Home");
    // These six modes come from the profiler's report, while the other properties checked here
    // come from the Wi-Fi client.
    EXPECT_EQ(basic->availableModes.size(), 6u);
    const auto reading = wifi.getStatsProp("en1");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->rssi, -55);
    // Quality is twice the distance of the signal from -100: 2 * (-55 + 100) = 90.
    EXPECT_EQ(reading->quality, 90);
    // The client's rate is multiplied by 1024 * 1024, not by 1,000,000 as the link rates of
    // NetStatsUtils are.
    EXPECT_DOUBLE_EQ(reading->linkRate, 866.0 * 1048576.0);

    LogCapture log;
    EXPECT_FALSE(wifi.getBasicProps("en0"));
    EXPECT_TRUE(log.contains("Cannot find the dot11 interface for en0"));
}

TEST(NetDot11UtilsTest, QualityHasNoLowerBoundAndAnUnassociatedInterfaceGivesNoReading) {
    FixtureMachine machine;
    NetDot11Utils wifi(std::make_shared<platform::wifi::FixtureWifiClient>(machine.wifiPath()),
                       machine.profiler("airport"));
    // With 2 * (rssi + 100), -70 gives 60, and -40 gives 120, which is cut to 100. There is no cut
    // at the lower end, so -105 gives -10 and callers must expect negative values.
    for (const auto& [rssi, quality] : std::vector<std::pair<int, int>>{{-70, 60}, {-40, 100}, {-105, -10}}) {
        machine.writeWifi(R"({"interfaces": [{"name": "en1", "rssi": )" + std::to_string(rssi) +
                          R"(, "transmitRate": 144.5}]})");
        wifi.refreshWirelessNetworks();
        ASSERT_TRUE(wifi.getStatsProp("en1"));
        EXPECT_EQ(wifi.getStatsProp("en1")->quality, quality) << rssi;
    }
    // No refresh follows this write, so the refusal below shows that a reading takes the
    // interface's present values and not those of the last refresh. A signal and rate of 0 are
    // refused as a reading.
    machine.writeWifi(R"({"interfaces": [{"name": "en1", "rssi": 0, "transmitRate": 0}]})");
    LogCapture log;
    EXPECT_FALSE(wifi.getStatsProp("en1"));
    EXPECT_TRUE(log.contains("Invalid stats values for en1"));
    // The basic properties are still returned for the same interface, with zeros and an empty name
    // in place of the network's values.
    const auto basic = wifi.getBasicProps("en1");
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->channel, 0);
    EXPECT_FLOAT_EQ(basic->frequency, 0.0f);
    EXPECT_EQ(basic->ssid, "");
}

TEST(NetDot11UtilsTest, ProfilerReportsThatGiveNoModes) {
    struct Case {
        const char* outputCase;
        // Null means that no particular line is looked for, not that nothing may be logged.
        const char* logged;
    } cases[] = {{"empty-array", nullptr}, {"array-top", "Failed to parse network info."}, {"not-json", nullptr}};
    for (const auto& c : cases) {
        FixtureMachine machine;
        machine.writeWifi(R"({"interfaces": [{"name": "en1"}]})");
        NetDot11Utils wifi(std::make_shared<platform::wifi::FixtureWifiClient>(machine.wifiPath()),
                           machine.profiler(c.outputCase));
        LogCapture log;
        wifi.refreshWirelessNetworks();
        // The interface is known through the Wi-Fi client, so a useless profiler report costs the
        // modes and not the adapter.
        ASSERT_TRUE(wifi.getBasicProps("en1")) << c.outputCase;
        EXPECT_TRUE(wifi.getBasicProps("en1")->availableModes.empty()) << c.outputCase;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.outputCase;
        }
    }
}

TEST(NetDot11UtilsTest, AReportNestedPastTheJsonBoundGivesNoModesAndSaysWhyOnStandardOutput) {
    FixtureMachine machine;
    machine.writeWifi(R"({"interfaces": [{"name": "en1"}]})");
    // Far past the bound of 512. The brackets are balanced and the document is otherwise well
    // formed, so depth is the sole ground for refusing it.
    const std::size_t levels = 100000;
    zv::testing::TempFolder folder;
    testing::FixtureProgram profiler(folder.path(), "system_profiler");
    // The report does name modes a and b for en1. The empty set expected below shows that a
    // refused document is dropped as a whole, with nothing kept from the part before the nesting.
    profiler.setOutput(R"({"SPAirPortDataType":[{"spairport_airport_interfaces":[{"_name":"en1",)"
                       R"("spairport_supported_phymodes":"802.11 a/b","nested":)" +
                       std::string(levels, '[') + std::string(levels, ']') + "}]}]}");
    NetDot11Utils wifi(std::make_shared<platform::wifi::FixtureWifiClient>(machine.wifiPath()),
                       profiler.path().string());
    ::testing::internal::CaptureStdout();
    wifi.refreshWirelessNetworks();
    // The text is compared whole, so the capture is closed right after the refresh, before
    // anything else can print.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Error: Exception happened when parsing network info. the document nests deeper than 512 levels\n");
    ASSERT_TRUE(wifi.getBasicProps("en1"));
    EXPECT_TRUE(wifi.getBasicProps("en1")->availableModes.empty());
}

// A null client is accepted: the refresh logs that there are no interfaces, and later lookups
// return nothing.
TEST(NetDot11UtilsTest, WithoutAClientListNothingIsKnown) {
    LogCapture log;
    NetDot11Utils wifi(nullptr, "/nonexistent/system_profiler");
    wifi.refreshWirelessNetworks();
    EXPECT_TRUE(log.contains("Cannot get wifi interfaces"));
    EXPECT_FALSE(wifi.getBasicProps("en1"));
}

TEST(NetDot11UtilsTest, HangingProfilerIsEndedAtItsDeadline) {
    using namespace std::chrono_literals;
    FixtureMachine machine;
    machine.writeWifi(R"({"interfaces": [{"name": "en1", "rssi": -60, "transmitRate": 54}]})");
    // exec makes the sleep take the place of the shell that starts it, so there is one process to
    // end. The deadline of 200 ms is far shorter than the 600 s sleep.
    NetDot11Utils wifi(std::make_shared<platform::wifi::FixtureWifiClient>(machine.wifiPath()),
                       machine.profilerRunning("exec sleep 600"), 200ms);
    LogCapture log;
    const auto began = std::chrono::steady_clock::now();
    wifi.refreshWirelessNetworks();
    // The bound sits well above the 200 ms deadline, to allow for a slow machine, and well below
    // 600 s, so waiting for the sleep to finish would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
    EXPECT_TRUE(log.contains("Failed to the system_profiler info for SPAirPortDataType"));
    // The refresh carries on after the profiler is given up: en1 is known, with no modes.
    ASSERT_TRUE(wifi.getBasicProps("en1"));
    EXPECT_TRUE(wifi.getBasicProps("en1")->availableModes.empty());
}

}  // namespace
}  // namespace macosnative
