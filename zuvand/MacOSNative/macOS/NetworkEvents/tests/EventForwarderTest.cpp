// The host's records as the forwarder builds them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "MacOSNative/macOS/NetworkEvents/EventForwarder.h"
#include "platform/clock/ManualClock.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;

// The forwarder takes plain function pointers, which cannot carry captured state. A test therefore
// puts its checks in these globals, and the two fixed functions below pass each record on to them.
std::function<void(const net_event_l2_t&)> gOnEvent;
std::function<void(const device_network_adapter_t&)> gOnAdapter;
int gCalls = 0;

// The count goes up before the handler is looked at, so a call is counted even when a test has set
// no handler. The handler runs inside the callback, while the record it refers to is still alive.
void onEvent(const net_event_l2_t* event) {
    ++gCalls;
    if (gOnEvent) {
        gOnEvent(*event);
    }
}

void onAdapter(const device_network_adapter_t* record) {
    ++gCalls;
    if (gOnAdapter) {
        gOnAdapter(*record);
    }
}

// Compares raw bytes, so a struct passes only if its padding is zero too and every pointer in it
// is null. A text field that points to an empty string makes it fail.
bool allZero(const void* part, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(part);
    return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

class EventForwarderTest : public ::testing::Test {
protected:
    // The globals outlive a test. Without this reset a count would carry over, and a handler that
    // captured a local by reference, as the statistics test does, could be called after that local
    // is gone.
    void SetUp() override {
        gCalls = 0;
        gOnEvent = nullptr;
        gOnAdapter = nullptr;
    }
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
    // The adapter callback comes first and the event callback second. Both feed gCalls, so a
    // test's count covers the two kinds of record together.
    EventForwarder forwarder{&onAdapter, &onEvent};
};

TEST_F(EventForwarderTest, ConnectedEthernetRecord) {
    NetAdapter adapter("en0", clock);
    adapter.putAdapterType(NetAdapterType::Ethernet);
    adapter.adapterDesc = "Ethernet";
    adapter.physAddr = "a4:83:e7:00:00:00";
    adapter.connectionBreadcrumb = "5F2C7B4E-1D3A-4C59-9E8F-0A1B2C3D4E5F";
    adapter.ipv4Enabled = true;
    adapter.ipv4Ips = {"10.0.0.5"};
    gOnEvent = [](const net_event_l2_t& event) {
        EXPECT_EQ(event.event_type, NET_EVENT_L2_CONNECTED);
        EXPECT_STREQ(event.common_info.nic_type, "Ethernet");
        EXPECT_STREQ(event.common_info.l2_connection_breadcrumb, "5F2C7B4E-1D3A-4C59-9E8F-0A1B2C3D4E5F");
        // The flags turn into 1 and 0. IPv6 was left alone on the adapter, so its flag is 0 and
        // its address list is an empty text.
        EXPECT_EQ(event.ip_info.ipv4_enabled, 1);
        EXPECT_EQ(event.ip_info.ipv6_enabled, 0);
        EXPECT_STREQ(event.ip_info.ipv4_addresses, "10.0.0.5");
        EXPECT_STREQ(event.ip_info.ipv6_addresses, "");
        EXPECT_STREQ(event.ip_info.ipv4_dns_servers, "");
        EXPECT_STREQ(event.ip_info.ipv4_dhcp_server, "");
        // The two DHCP server fields differ when there is no server: the IPv4 one is an empty
        // text, the IPv6 one is a null pointer.
        EXPECT_EQ(event.ip_info.ipv6_dhcp_server, nullptr);
        // For an Ethernet adapter the Wi-Fi parts stay zeroed, so their text fields are null and
        // not empty. A connected record has no statistics either.
        EXPECT_TRUE(allZero(&event.dot11_basic_info, sizeof event.dot11_basic_info));
        EXPECT_TRUE(allZero(&event.dot11_security_info, sizeof event.dot11_security_info));
        EXPECT_TRUE(allZero(&event.dot11_stats_info, sizeof event.dot11_stats_info));
        EXPECT_TRUE(allZero(&event.l2_stats_info, sizeof event.l2_stats_info));
    };
    forwarder.createNetConnectedEventFor(adapter);
    // The expectations above run only inside the callback. Without this count the test would pass
    // even if the forwarder called nothing.
    EXPECT_EQ(gCalls, 1);
}

TEST_F(EventForwarderTest, ConnectedWifiRecordCarriesSecurityAndSignal) {
    NetAdapter adapter("en1", clock);
    adapter.putAdapterType(NetAdapterType::Wireless);
    adapter.dot11SecurityStandard = NetDot11SecurityStandard::Wpa2Personal;
    adapter.dot11Mode = NetDot11Mode::ac;
    adapter.dot11AvailableModes = {NetDot11Mode::a, NetDot11Mode::ac};
    adapter.dot11Frequency = 5.0f;
    adapter.dot11Channel = 36;
    adapter.dot11Ssid = "Home";
    adapter.dot11SignalQuality.append(90);
    adapter.dot11SignalRssi.append(-55);
    // Time moves on after the readings were appended, so the averages are taken over a span of one
    // second. With one reading each they equal that reading, 90 and -55.
    clock->advance(1s);
    gOnEvent = [](const net_event_l2_t& event) {
        EXPECT_STREQ(event.dot11_security_info.dot11_security_standard, "WPA2 Personal");
        // Properties the test never set go out as the text of their initial case, "None" or
        // "Unknown", while the WPS modes are a null pointer and the missing BSSID is an empty
        // text.
        EXPECT_STREQ(event.dot11_security_info.dot11_auth_type, "None");
        EXPECT_STREQ(event.dot11_security_info.dot11_encryption, "None");
        EXPECT_EQ(event.dot11_security_info.dot11_bss_wps_modes, nullptr);
        EXPECT_STREQ(event.dot11_basic_info.dot11_wifi_generation, "Unknown");
        EXPECT_STREQ(event.dot11_basic_info.dot11_mode, "802.11ac");
        // The modes are joined by a comma with no space after it.
        EXPECT_STREQ(event.dot11_basic_info.dot11_available_modes, "802.11a,802.11ac");
        EXPECT_FLOAT_EQ(event.dot11_basic_info.dot11_frequency, 5.0f);
        EXPECT_EQ(event.dot11_basic_info.dot11_channel, 36);
        EXPECT_STREQ(event.dot11_basic_info.dot11_bssid, "");
        EXPECT_EQ(event.dot11_stats_info.dot11_signal_quality, 90);
        EXPECT_EQ(event.dot11_stats_info.dot11_rssi, -55);
        EXPECT_EQ(event.dot11_stats_info.dot11_signal_noise, 0);
    };
    forwarder.createNetConnectedEventFor(adapter);
    // The handler is replaced between the two calls, so each record meets its own expectations.
    // The same adapter now yields a record without the security part, though its security standard
    // is still set, while the SSID is still sent.
    gOnEvent = [](const net_event_l2_t& event) {
        EXPECT_EQ(event.event_type, NET_EVENT_L2_RECONFIG);
        EXPECT_TRUE(allZero(&event.dot11_security_info, sizeof event.dot11_security_info));
        EXPECT_STREQ(event.dot11_basic_info.dot11_ssid, "Home");
    };
    forwarder.createNetReconfigEventFor(adapter);
    EXPECT_EQ(gCalls, 2);
}

TEST_F(EventForwarderTest, DisconnectedWifiRecordHoldsOnlyCommonPartSsidAndSignal) {
    NetAdapter adapter("en1", clock);
    adapter.putAdapterType(NetAdapterType::Wireless);
    adapter.dot11Ssid = "Home";
    adapter.dot11Channel = 36;
    adapter.ipv4Ips = {"10.0.0.7"};
    gOnEvent = [](const net_event_l2_t& event) {
        EXPECT_EQ(event.event_type, NET_EVENT_L2_DISCONNECTED);
        EXPECT_STREQ(event.common_info.nic_type, "Wireless");
        EXPECT_STREQ(event.dot11_basic_info.dot11_ssid, "Home");
        // Works on a copy with the SSID taken out, so that one byte check covers all the other
        // fields. Channel 36 is set on the adapter and must still not appear here.
        net_event_dot11_basic_t rest = event.dot11_basic_info;
        rest.dot11_ssid = nullptr;
        EXPECT_TRUE(allZero(&rest, sizeof rest));
        EXPECT_TRUE(allZero(&event.ip_info, sizeof event.ip_info));
        EXPECT_TRUE(allZero(&event.l2_stats_info, sizeof event.l2_stats_info));
    };
    forwarder.createNetDisconnectedEventFor(adapter);
    EXPECT_EQ(gCalls, 1);
}

TEST_F(EventForwarderTest, StatisticsRightAfterStatisticsRepeatTheLinkSpeedWithNoTraffic) {
    NetAdapter adapter("en0", clock);
    adapter.putAdapterType(NetAdapterType::Ethernet);
    // The first update of each byte counter is the baseline. After 10 s the second gives (21000 -
    // 1000) / 10 = 2000 received and (10500 - 500) / 10 = 1000 sent per second.
    adapter.recvBps.update(1000);
    adapter.sentBps.update(500);
    adapter.rxRateBps.append(1e9);
    adapter.txRateBps.append(1e9);
    clock->advance(10s);
    adapter.recvBps.update(21000);
    adapter.sentBps.update(10500);
    std::vector<net_event_l2_stats_t> seen;
    // Copies the statistics part out of each record, so that the two can be compared after both
    // callbacks have returned.
    gOnEvent = [&seen](const net_event_l2_t& event) { seen.push_back(event.l2_stats_info); };
    forwarder.createNetStatsEventFor(adapter);
    clock->advance(10s);
    // Ten more seconds pass with no new byte counts. The traffic already reported is not reported
    // again, so both averages are 0, while the link speed still comes from the one reading
    // appended at the start.
    forwarder.createNetStatsEventFor(adapter);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].l2_tx_link_speed_bits_ps, 1000000000u);
    EXPECT_EQ(seen[0].l2_rx_avg_bps, 2000u);
    EXPECT_EQ(seen[0].l2_tx_avg_bps, 1000u);
    EXPECT_EQ(seen[1].l2_tx_link_speed_bits_ps, 1000000000u);
    EXPECT_EQ(seen[1].l2_rx_link_speed_bits_ps, 1000000000u);
    EXPECT_EQ(seen[1].l2_rx_avg_bps, 0u);
    EXPECT_EQ(seen[1].l2_tx_avg_bps, 0u);
}

TEST_F(EventForwarderTest, UsbAdapterRecord) {
    NetAdapter adapter("en7", clock);
    adapter.putAdapterType(NetAdapterType::Ethernet);
    adapter.model = "USB 10/100/1000 LAN";
    adapter.manufacturer = "Realtek";
    adapter.physAddr = "00:e0:4c:68:00:01";
    gOnAdapter = [](const device_network_adapter_t& record) {
        EXPECT_STREQ(record.nic_model, "USB 10/100/1000 LAN");
        EXPECT_STREQ(record.nic_manufacturer, "Realtek");
        EXPECT_STREQ(record.physical_address, "00:e0:4c:68:00:01");
        // The adapter has no driver details, and the record must then hold empty texts and not
        // null pointers, so a host can read them without a test.
        for (const char* text :
             {record.driver_name, record.driver_provider, record.driver_version, record.driver_problem_description}) {
            EXPECT_STREQ(text, "");
        }
        EXPECT_EQ(record.driver_published_date, 0u);
        EXPECT_EQ(record.driver_problem, 0);
    };
    forwarder.createNetAdapterEventFor(adapter);
    EXPECT_EQ(gCalls, 1);
}

// Covers two ways of staying silent: a forwarder with callbacks that was stopped, and one that was
// never stopped but has no callbacks. No handlers are needed, since the callbacks count each call
// before they look for one.
TEST_F(EventForwarderTest, AfterStopOrWithNullCallbacksNothingIsCalled) {
    NetAdapter adapter("en0", clock);
    forwarder.stop();
    forwarder.createNetAdapterEventFor(adapter);
    forwarder.createNetConnectedEventFor(adapter);
    forwarder.createNetStatsEventFor(adapter);
    EventForwarder silent(nullptr, nullptr);
    silent.createNetDisconnectedEventFor(adapter);
    EXPECT_EQ(gCalls, 0);
}

}  // namespace
}  // namespace macosnative
