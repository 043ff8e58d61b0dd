/* The record header compiled as C: its _Static_assert checks run here too, and the sizes a C
 * compiler gives are handed to the C++ test to compare with its own. */
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

size_t macosnative_c_record_size(int which);

size_t macosnative_c_record_size(int which) {
    const size_t sizes[] = {
        sizeof(device_perf_event_t),
        sizeof(device_info_t),
        sizeof(os_info_t),
        sizeof(resource_consumer_event_t),
        sizeof(user_event_t),
        sizeof(process_event_t),
        sizeof(net_event_l2_t),
        sizeof(device_network_adapter_t),
        sizeof(service_event_t),
        sizeof(asset_event_t),
        sizeof(system_crash_event_t),
        sizeof(app_crash_event_t),
        sizeof(app_hang_event_t),
        sizeof(app_change_event_t),
        sizeof(app_unresponsive_event_t),
        sizeof(system_update_event_t),
    };
    return which >= 0 && (size_t)which < sizeof sizes / sizeof sizes[0] ? sizes[which] : 0;
}
