#include <gtest/gtest.h>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

extern "C" size_t macosnative_c_record_size(int which);

namespace macosnative {
namespace {

TEST(RecordLayout, CAndCxxGiveEveryRecordTheSameSize) {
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
    const size_t expected[] = {1768, 1544, 520, 3680, 24, 80, 280, 96, 48, 56, 40, 3608, 40, 2052, 56, 32};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(macosnative_c_record_size(i), sizes[i]) << i;
        EXPECT_EQ(sizes[i], expected[i]) << i;
    }
}

}  // namespace
}  // namespace macosnative
