#pragma once
// Turns a finished window of top applications into the C record the host receives: at most 50
// entries in selection order, figures rounded to two decimals, texts as heap copies.
//
//   if (auto event = ResourceConsumerEventMapper::lumoraEvent(window)) {
//       callback(&*event);
//       ResourceConsumerEventMapper::freeStrings(*event);
//   }
//
// Stateless; any thread. The caller frees the entries' texts (freeStrings).

#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfo.h"

namespace macosnative {

class ResourceConsumerEventMapper {
public:
    ResourceConsumerEventMapper() = delete;

    static std::optional<std::vector<app_resource_consumer_t>> appConsumerEvents(
        const std::vector<AppConsumerInfo>& consumers);
    static std::optional<resource_consumer_event_t> lumoraEvent(const ResourceConsumerInfo& window);
    // Frees the texts of the record's valid entries.
    static void freeStrings(resource_consumer_event_t& event);
    // f64 to f32 with two decimals, halves away from zero, in f32.
    static float roundedPercent(double value);
};

}  // namespace macosnative
