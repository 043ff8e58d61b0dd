#pragma once
// The JSON lines of the network adapter source's records: the adapter record and the layer-2
// event record with its parts as nested objects (field names as in MacOSNativeRecords.h).
//
//   auto forwarder = std::make_shared<EventForwarder>(&printNetworkAdapter, &printNetworkEvent);
//
// Called on the source's queue; each record prints as one whole line.
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

namespace nativehost {

void printNetworkAdapter(const device_network_adapter_t* record);
void printNetworkEvent(const net_event_l2_t* event);

}  // namespace nativehost
