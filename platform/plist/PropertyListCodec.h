#pragma once
// Property-list bytes to property values and back: reading takes the XML and the binary form
// (told from the first bytes) through libplist, writing makes either (the binary form in time
// linear in the values, BinaryPlistWriter.h).
//
//   std::string error;
//   std::optional<PropertyValue> root = parsePropertyList(bytes, nullptr, &error);
//   if (!root) log("not a property list: " + error);
//   std::optional<std::string> binary = serializePropertyList(*root, PropertyListFormat::Binary);
//
// Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PropertyValue.h"

namespace platform::plist {

enum class PropertyListFormat { Xml, Binary };

// The root value, or absent when the bytes are empty, malformed or hold a value the model cannot
// take; `format` (when given) receives the form read, `error` (when given) a short reason.
std::optional<PropertyValue> parsePropertyList(std::string_view bytes, PropertyListFormat* format = nullptr,
                                               std::string* error = nullptr);

// The document's bytes, or absent when they could not be written or a text or key is not UTF-8
// or holds U+0000 (which would come out cut short).
std::optional<std::string> serializePropertyList(const PropertyValue& root, PropertyListFormat format);

}  // namespace platform::plist
