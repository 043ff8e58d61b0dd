/*
 * Turns a lookup in a property dictionary into a plain value, so that a missing key and a value of
 * another type look the same to the caller: empty text, 0 or false.
 */
#include "src/lib/systemInfo/macos/IORegistryValues.h"

#include <algorithm>

#include "platform/cf/Utf8.h"
#include "platform/plist/PropertyValue.h"

namespace telemetry::macos {

std::string GetStringFromCFDictionary(const platform::plist::PropertyDictionary& dictionary, std::string_view key) {
    const std::string* text = dictionary.text(key);
    return text ? *text : std::string();
}

std::string GetStringWithDataFromCFDictionary(const platform::plist::PropertyDictionary& dictionary,
                                              std::string_view key) {
    const platform::plist::PropertyValue* value = dictionary.find(key);
    const platform::plist::PropertyData* data = value ? value->data() : nullptr;
    if (!data)
        return {};
    // Bytes "Apple", 0, 0 give "Apple". Without a zero byte the search ends at the data's end and
    // the whole data is the text.
    const auto end = std::find(data->begin(), data->end(), std::uint8_t{0});
    std::string text(data->begin(), end);
    // Only whether the conversion works matters here; the length itself is dropped.
    if (!platform::cf::utf8::Utf16Length(text))
        return {};
    return text;
}

std::int64_t GetInt64FromCFDictionary(const platform::plist::PropertyDictionary& dictionary, std::string_view key) {
    const platform::plist::PropertyNumber* number = dictionary.number(key);
    return number ? number->asInt64() : 0;
}

bool GetBoolFromCFDictionary(const platform::plist::PropertyDictionary& dictionary, std::string_view key) {
    const bool* value = dictionary.boolean(key);
    return value && *value;
}

}  // namespace telemetry::macos
