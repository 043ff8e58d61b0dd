#include "RecordedEvents.h"

namespace macosnative::testing {
namespace {

std::mutex gMutex;
std::vector<SeenEvent> gSeen;

std::string text(const char* value) {
    return value ? value : "(null)";
}

}  // namespace

void RecordedEvents::onAdapter(const device_network_adapter_t* record) {
    SeenEvent seen;
    seen.adapterRecord = true;
    seen.description = text(record->nic_description);
    seen.physicalAddress = text(record->physical_address);
    std::lock_guard lock(gMutex);
    gSeen.push_back(seen);
}

void RecordedEvents::onEvent(const net_event_l2_t* event) {
    SeenEvent seen;
    seen.type = event->event_type;
    seen.description = text(event->common_info.nic_description);
    seen.physicalAddress = text(event->common_info.physical_address);
    seen.breadcrumb = text(event->common_info.l2_connection_breadcrumb);
    seen.ipv4 = text(event->ip_info.ipv4_addresses);
    seen.ssid = text(event->dot11_basic_info.dot11_ssid);
    seen.txLinkSpeed = event->l2_stats_info.l2_tx_link_speed_bits_ps;
    std::lock_guard lock(gMutex);
    gSeen.push_back(seen);
}

void RecordedEvents::clear() {
    std::lock_guard lock(gMutex);
    gSeen.clear();
}

std::vector<SeenEvent> RecordedEvents::seen() {
    std::lock_guard lock(gMutex);
    return gSeen;
}

std::size_t RecordedEvents::count() {
    std::lock_guard lock(gMutex);
    return gSeen.size();
}

}  // namespace macosnative::testing
