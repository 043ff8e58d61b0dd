// The readable form of a record: its keys, its lists and its texts.
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventLogForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace macosnative {
namespace {

device_perf_event_t Zeroed() {
    device_perf_event_t event;
    std::memset(&event, 0, sizeof event);
    return event;
}

TEST(LogFormTest, AZeroRecordHasAllNineKeysWithZerosAndEmptyLists) {
    const nlohmann::json form = devicePerfEventDictionary(Zeroed());
    EXPECT_EQ(form.size(), 9u);
    for (const char* key : {"cpu_utilization", "gpu_count", "gpu_utilization", "network_info", "disk_info",
                            "memory_info", "thermal_info", "battery_count", "battery_info"}) {
        EXPECT_TRUE(form.contains(key)) << key;
    }
    EXPECT_EQ(form["gpu_count"], 0);
    EXPECT_EQ(form["battery_count"], 0);
    EXPECT_TRUE(form["gpu_utilization"].is_array() && form["gpu_utilization"].empty());
    EXPECT_TRUE(form["battery_info"].is_array() && form["battery_info"].empty());
    EXPECT_EQ(form["cpu_utilization"]["total_time"], 0.0);
    EXPECT_EQ(form["memory_info"].size(), 4u);
    EXPECT_EQ(form["disk_info"].size(), 5u);
    EXPECT_TRUE(isSerialisable(form));
}

TEST(LogFormTest, ListsHoldOnlyTheCountedEntriesWithTheirFieldTypes) {
    device_perf_event_t event = Zeroed();
    event.gpu_count = 2;
    std::strcpy(event.gpu_utilization[0].model, "Radeon");
    event.gpu_utilization[1].total_memory = 1ull << 40;
    std::strcpy(event.gpu_utilization[2].model, "never read");
    event.disk_info.read_speed = std::numeric_limits<std::uint64_t>::max();
    const nlohmann::json form = devicePerfEventDictionary(event);
    ASSERT_EQ(form["gpu_utilization"].size(), 2u);
    EXPECT_EQ(form["gpu_utilization"][0]["model"], "Radeon");
    EXPECT_EQ(form["gpu_utilization"][1]["total_memory"].get<std::uint64_t>(), 1ull << 40);
    EXPECT_TRUE(form["disk_info"]["read_speed"].is_number_unsigned());
    EXPECT_EQ(form["disk_info"]["read_speed"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(form["gpu_utilization"][0].size(), 6u);
}

TEST(LogFormTest, ACutMultiByteCharacterBecomesTheReplacementCharacter) {
    device_perf_event_t event = Zeroed();
    event.battery_count = 1;
    // 127 two-byte characters, then the first byte of another: 255 bytes.
    std::string serial;
    for (int i = 0; i < 127; ++i) {
        serial += "\xC3\xA9";
    }
    serial += '\xC3';
    std::memcpy(event.battery_info[0].serial_no, serial.data(), serial.size());
    const std::string text = devicePerfEventDictionary(event)["battery_info"][0]["serial_no"];
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 3), "\xEF\xBF\xBD");
    EXPECT_EQ(text.substr(0, 254), serial.substr(0, 254));
    EXPECT_NO_THROW((void)nlohmann::json(text).dump());
}

TEST(LogFormTest, SinglePrecisionFieldsAreWrittenAsTheirShortestText) {
    device_perf_event_t event = Zeroed();
    event.cpu_utilization.total_time = 30.000002f;
    event.memory_info.usage_percent = 23.59f;
    event.memory_info.paging_file_usage = 19.07f;
    event.battery_count = 1;
    event.battery_info[0].discharge_rate = 0.33f;
    const nlohmann::json form = devicePerfEventDictionary(event);
    EXPECT_EQ(form["cpu_utilization"]["total_time"].dump(), "30.000002");
    EXPECT_EQ(form["memory_info"]["usage_percent"].dump(), "23.59");
    EXPECT_EQ(form["memory_info"]["paging_file_usage"].dump(), "19.07");
    EXPECT_EQ(form["battery_info"][0]["discharge_rate"].dump(), "0.33");
    EXPECT_EQ(form["battery_info"][0]["charge_rate"].dump(), "0.0");
    EXPECT_FLOAT_EQ(form["memory_info"]["usage_percent"].get<float>(), 23.59f);
}

TEST(LogFormTest, NonFiniteNumbersAreNotSerialisable) {
    device_perf_event_t event = Zeroed();
    event.cpu_utilization.user_percent = std::nanf("");
    event.disk_info.read_latency = std::numeric_limits<double>::infinity();
    const nlohmann::json form = devicePerfEventDictionary(event);
    EXPECT_FALSE(isSerialisable(form["cpu_utilization"]));
    EXPECT_FALSE(isSerialisable(form["disk_info"]));
    EXPECT_TRUE(isSerialisable(form["memory_info"]));
}

}  // namespace
}  // namespace macosnative
