#pragma once
// The readable form of a device_perf_event_t, as it is logged: a JSON object of nine keys whose
// numbers keep their record field's type and value and whose texts are the character arrays up
// to their first zero, ill-formed UTF-8 replaced by U+FFFD.
//
//   nlohmann::json form = devicePerfEventDictionary(event);
//   for (auto& [key, value] : form.items()) ...   // one log line per key
//
// Stateless; any thread.
#include <nlohmann/json.hpp>

#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

namespace macosnative {

nlohmann::json devicePerfEventDictionary(const device_perf_event_t& event);

// True when every number in the value is finite: the JSON writer would write the others as null,
// and such a key's line is left out of the log instead.
bool isSerialisable(const nlohmann::json& value);

}  // namespace macosnative
