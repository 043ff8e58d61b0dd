/*
 * Turns the two network records into JSON lines: each printer fills one JsonLine from the record
 * it is given and prints it before returning. The adapter record comes out flat, while the event
 * keeps its layout, with each of its parts as a nested object under the part's own name. The
 * printers hold no state and only read the record, so the output behind JsonLine::print is all
 * they share. The names in the output are plain texts written beside each member, so renaming a
 * member does not change its JSON name.
 */
#include "NetworkEventsJson.h"

#include "RecordJson.h"

namespace nativehost {
namespace {

using Json = nlohmann::ordered_json;

// Gives a part's text as JSON, or null for a null pointer, which must not reach the std::string
// constructor. The nested objects need this because they are built as plain Json values and do not
// pass through JsonLine::text, which makes the same test.
Json text(const char* value) {
    return value ? Json(std::string(value)) : Json(nullptr);
}

}  // namespace

// The record must not be null, as it is read without a test. A null text inside it still prints
// its key, with null, so each line has the same keys in the same order.
void printNetworkAdapter(const device_network_adapter_t* record) {
    JsonLine line("device_network_adapter_t");
    line.text("nic_description", record->nic_description)
        .text("nic_manufacturer", record->nic_manufacturer)
        .text("nic_model", record->nic_model)
        .text("nic_type", record->nic_type)
        .text("driver_name", record->driver_name)
        .text("driver_provider", record->driver_provider)
        .text("driver_version", record->driver_version)
        .number("driver_published_date", record->driver_published_date)
        .number("driver_install_date", record->driver_install_date)
        .number("driver_problem", record->driver_problem)
        .text("driver_problem_description", record->driver_problem_description)
        .text("physical_address", record->physical_address);
    line.print();
}

// Each part is printed whatever the event type is, so a reader finds the same objects in each
// line.
void printNetworkEvent(const net_event_l2_t* event) {
    JsonLine line("net_event_l2_t");
    const auto& c = event->common_info;
    const auto& i = event->ip_info;
    const auto& b = event->dot11_basic_info;
    const auto& s = event->dot11_security_info;
    const auto& l = event->l2_stats_info;
    const auto& d = event->dot11_stats_info;
    line.number("event_type", event->event_type);
    // The braces make an object because each inner pair starts with a text; an entry of another
    // shape would turn the whole value into an array. ordered_json keeps the keys in the order
    // written here.
    line.field("common_info", Json{{"nic_description", text(c.nic_description)},
                                   {"l2_connection_breadcrumb", text(c.l2_connection_breadcrumb)},
                                   {"physical_address", text(c.physical_address)},
                                   {"nic_type", text(c.nic_type)}});
    line.field("ip_info", Json{{"ipv4_enabled", i.ipv4_enabled},
                               {"ipv4_dhcp_enabled", i.ipv4_dhcp_enabled},
                               {"ipv6_enabled", i.ipv6_enabled},
                               {"ipv6_dhcp_enabled", i.ipv6_dhcp_enabled},
                               {"ipv4_addresses", text(i.ipv4_addresses)},
                               {"ipv4_dns_servers", text(i.ipv4_dns_servers)},
                               {"ipv4_gateways", text(i.ipv4_gateways)},
                               {"ipv4_dhcp_server", text(i.ipv4_dhcp_server)},
                               {"ipv6_addresses", text(i.ipv6_addresses)},
                               {"ipv6_dns_servers", text(i.ipv6_dns_servers)},
                               {"ipv6_gateways", text(i.ipv6_gateways)},
                               {"ipv6_dhcp_server", text(i.ipv6_dhcp_server)}});
    line.field("dot11_basic_info", Json{{"dot11_mode", text(b.dot11_mode)},
                                        {"dot11_available_modes", text(b.dot11_available_modes)},
                                        {"dot11_wifi_generation", text(b.dot11_wifi_generation)},
                                        {"dot11_frequency", b.dot11_frequency},
                                        {"dot11_channel", b.dot11_channel},
                                        {"dot11_ssid", text(b.dot11_ssid)},
                                        {"dot11_bssid", text(b.dot11_bssid)},
                                        {"dot11_bss_ipv4address", text(b.dot11_bss_ipv4address)},
                                        {"dot11_bss_available_modes", text(b.dot11_bss_available_modes)},
                                        {"dot11_bss_wifi_generation", text(b.dot11_bss_wifi_generation)}});
    line.field("dot11_security_info", Json{{"dot11_bss_wps_enabled", s.dot11_bss_wps_enabled},
                                           {"dot11_bss_wps_modes", text(s.dot11_bss_wps_modes)},
                                           {"dot11_auth_type", text(s.dot11_auth_type)},
                                           {"dot11_encryption", text(s.dot11_encryption)},
                                           {"dot11_security_standard", text(s.dot11_security_standard)}});
    line.field("l2_stats_info", Json{{"l2_tx_link_speed_bits_ps", l.l2_tx_link_speed_bits_ps},
                                     {"l2_rx_link_speed_bits_ps", l.l2_rx_link_speed_bits_ps},
                                     {"l2_tx_avg_bps", l.l2_tx_avg_bps},
                                     {"l2_rx_avg_bps", l.l2_rx_avg_bps}});
    line.field("dot11_stats_info", Json{{"dot11_signal_quality", d.dot11_signal_quality},
                                        {"dot11_rssi", d.dot11_rssi},
                                        {"dot11_signal_noise", d.dot11_signal_noise}});
    line.print();
}

}  // namespace nativehost
