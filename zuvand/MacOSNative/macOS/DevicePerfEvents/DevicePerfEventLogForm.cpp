// The record's log form, built field by field so that every number keeps its record type.
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventLogForm.h"

#include "MacOSNative/macOS/Common/FloatText.h"

#include <cmath>
#include <cstring>
#include <string>

namespace macosnative {
namespace {

// Length of the well-formed UTF-8 sequence at text[0], or 0 when it is ill-formed.
std::size_t sequenceLength(const unsigned char* text, std::size_t left) {
    const unsigned char lead = text[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        // Leads 0xC0 and 0xC1 are missing from this range because they could only spell ASCII in
        // two bytes, which UTF-8 forbids.
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above
        // 0x9F would be a surrogate (U+D800 to U+DFFF).
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at
        // most 0x8F to stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Reached by a continuation byte without a lead, by 0xC0 and 0xC1, and by 0xF5 and above.
        return 0;
    }
    // The length is tested first, so text[1] is not read past the end: 0xE2 0x82 with two bytes
    // left gives 0. Only the second byte has a narrowed range.
    if (left < length || text[1] < low || text[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The array up to its first zero (or its end), decoded as UTF-8 with U+FFFD for bad bytes.
std::string arrayText(const char* array, std::size_t capacity) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(array);
    // A text that fills its array has no closing zero; the capacity keeps the search inside the
    // array.
    const std::size_t size = strnlen(array, capacity);
    std::string text;
    text.reserve(size);
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = sequenceLength(bytes + at, size - at);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Only the one bad byte is passed over, so what follows is still read: 0xE9 before "x"
            // becomes U+FFFD and the "x" stays. A three-byte character cut after two bytes gives
            // two U+FFFD.
            ++at;
            continue;
        }
        text.append(array + at, length);
        at += length;
    }
    return text;
}

// The one place where the record's floats become JSON numbers. Simply widening 0.1f to double
// would give 0.10000000149011612.
nlohmann::json floatNumber(float value) {
    return shortestDouble(value);
}

}  // namespace

nlohmann::json devicePerfEventDictionary(const device_perf_event_t& event) {
    nlohmann::json form = nlohmann::json::object();
    const cpu_utilization_t& cpu = event.cpu_utilization;
    form["cpu_utilization"] = {{"user_percent", floatNumber(cpu.user_percent)},
                               {"idle_percent", floatNumber(cpu.idle_percent)},
                               {"system_percent", floatNumber(cpu.system_percent)},
                               {"total_time", floatNumber(cpu.total_time)}};
    // The count is written as the record has it, while the list below stops at 3 entries: a count
    // of 5 gives gpu_count 5 and three GPUs.
    form["gpu_count"] = event.gpu_count;
    nlohmann::json gpus = nlohmann::json::array();
    for (std::uint32_t i = 0; i < event.gpu_count && i < 3; ++i) {
        const gpu_utilization_t& gpu = event.gpu_utilization[i];
        gpus.push_back({{"model", arrayText(gpu.model, sizeof gpu.model)},
                        {"vendor_id", gpu.vendor_id},
                        {"device_id", gpu.device_id},
                        {"total_memory", gpu.total_memory},
                        {"integrated", gpu.integrated},
                        {"utilization", gpu.utilization}});
    }
    form["gpu_utilization"] = std::move(gpus);
    form["network_info"] = {{"in_errors", event.network_info.in_errors}, {"out_errors", event.network_info.out_errors}};
    const disk_info_t& disk = event.disk_info;
    form["disk_info"] = {{"read_latency", disk.read_latency},
                         {"write_latency", disk.write_latency},
                         {"read_speed", disk.read_speed},
                         {"write_speed", disk.write_speed},
                         {"total_free_space", disk.total_free_space}};
    const memory_info_t& memory = event.memory_info;
    form["memory_info"] = {{"total_physical", memory.total_physical},
                           {"committed_bytes_in_use", memory.committed_bytes_in_use},
                           {"usage_percent", floatNumber(memory.usage_percent)},
                           {"paging_file_usage", floatNumber(memory.paging_file_usage)}};
    form["thermal_info"] = {{"cpu_temperature", event.thermal_info.cpu_temperature}};
    form["battery_count"] = event.battery_count;
    // Made an array from the start, so a record without batteries gives an empty list and not
    // null.
    nlohmann::json batteries = nlohmann::json::array();
    for (std::uint32_t i = 0; i < event.battery_count && i < 3; ++i) {
        const battery_info_t& battery = event.battery_info[i];
        batteries.push_back({{"serial_no", arrayText(battery.serial_no, sizeof battery.serial_no)},
                             {"capacity_remaining", battery.capacity_remaining},
                             {"charge_rate", floatNumber(battery.charge_rate)},
                             {"discharge_rate", floatNumber(battery.discharge_rate)}});
    }
    form["battery_info"] = std::move(batteries);
    return form;
}

// Walks arrays and objects down to their single values and stops at the first float that is
// infinite or not a number, for which JSON has no notation. Other kinds of value pass, and so does
// an empty array or object.
bool isSerialisable(const nlohmann::json& value) {
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!isSerialisable(element)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace macosnative
