// The records' text forms, JSON maps under their field names.
#include "MacOSNative/macOS/DevicePerfEvents/DiskDeviceRecords.h"

#include <nlohmann/json.hpp>

namespace macosnative {

// Writes each record as one line of compact JSON, with ordered_json keeping the keys in the order
// listed here instead of sorting them.
std::string BlockDevicePerfInfo::debugDescription() const {
    return nlohmann::ordered_json{{"readCount", readCount},       {"readBytes", readBytes},
                                  {"readDuration", readDuration}, {"writeCount", writeCount},
                                  {"writeBytes", writeBytes},     {"writeDuration", writeDuration}}
        .dump();
}

std::string MediaDevicePerfInfo::debugDescription() const {
    nlohmann::ordered_json form{{"bsdName", bsdName},         {"isWhole", isWhole},         {"isLeaf", isLeaf},
                                {"isEjectable", isEjectable}, {"isRemovable", isRemovable}, {"size", size}};
    // The key is written even without a mount path, as null, so an absent path differs from an
    // empty one.
    form["volGroupMntPath"] = volGroupMntPath ? nlohmann::ordered_json(*volGroupMntPath) : nlohmann::ordered_json();
    // Names may hold bytes that are not UTF-8; the replace handler substitutes them where the
    // default would throw.
    return form.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string FileSystemPerfInfo::debugDescription() const {
    return nlohmann::ordered_json{
        {"devicePath", devicePath}, {"type", type}, {"totalBytes", totalBytes}, {"usedBytes", usedBytes}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace macosnative
