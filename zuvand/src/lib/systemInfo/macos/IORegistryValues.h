#pragma once
// Typed reads of registry property dictionaries, each with the answer a missing or mistyped
// value gives.
//
//   std::string serial = telemetry::macos::GetStringFromCFDictionary(properties, "IOPlatformSerialNumber");
//   std::string maker = telemetry::macos::GetStringWithDataFromCFDictionary(properties, "manufacturer");

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/plist/PropertyDictionary.h"

namespace telemetry::macos {

// A text value; empty when missing or not text.
std::string GetStringFromCFDictionary(const platform::plist::PropertyDictionary& dictionary, std::string_view key);
// A data value read as UTF-8 up to its first zero byte; empty when missing, not data or not UTF-8.
std::string GetStringWithDataFromCFDictionary(const platform::plist::PropertyDictionary& dictionary,
                                              std::string_view key);
// A number as signed 64-bit; 0 when missing or not a number.
std::int64_t GetInt64FromCFDictionary(const platform::plist::PropertyDictionary& dictionary, std::string_view key);
// A boolean; false when missing or not a boolean.
bool GetBoolFromCFDictionary(const platform::plist::PropertyDictionary& dictionary, std::string_view key);

}  // namespace telemetry::macos
