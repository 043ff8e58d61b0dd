#pragma once
// What an EventForwarder's C callbacks received, copied out of the records while they lived.
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

namespace macosnative::testing {

struct SeenEvent {
    bool adapterRecord = false;  // else a layer-2 event of `type`
    net_event_l2_type_t type = 0;
    std::string description;
    std::string physicalAddress;
    std::string breadcrumb;
    std::string ipv4;
    std::string ssid;
    std::uint64_t txLinkSpeed = 0;
};

class RecordedEvents {
public:
    static void onAdapter(const device_network_adapter_t* record);
    static void onEvent(const net_event_l2_t* event);
    static void clear();
    static std::vector<SeenEvent> seen();
    static std::size_t count();
};

}  // namespace macosnative::testing
