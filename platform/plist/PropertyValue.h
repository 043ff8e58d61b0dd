#pragma once
// One value of a property list as a plain C++ value: text, number, boolean, byte string, date,
// array or dictionary. Property-list files (PropertyListCodec.h) and the registry
// (platform/ioregistry) answer in this model, so callers read them alike.
//
//   PropertyValue value = PropertyValue(PropertyArray{PropertyValue("a"), PropertyValue(true)});
//   if (const PropertyArray* items = value.array()) for (const auto& item : *items) ...
//   std::string shown = value.description();     // for log lines
//
// A value type; copies are deep (a dictionary's kept-alive hold is shared, see
// PropertyDictionary.h). Safe to copy and read from several threads.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/plist/PropertyDictionary.h"
#include "platform/plist/PropertyNumber.h"

namespace platform::plist {

using PropertyData = std::vector<std::uint8_t>;
using PropertyArray = std::vector<PropertyValue>;

struct PropertyDate {
    double secondsSince1970 = 0;
    bool operator==(const PropertyDate& other) const = default;
};

class PropertyValue {
public:
    enum class Kind { Text, Number, Boolean, Data, Date, Array, Dictionary };

    PropertyValue() : m_value(std::string()) {}
    explicit PropertyValue(std::string text) : m_value(std::move(text)) {}
    explicit PropertyValue(const char* text) : m_value(std::string(text)) {}
    explicit PropertyValue(PropertyNumber number) : m_value(number) {}
    explicit PropertyValue(bool boolean) : m_value(boolean) {}
    explicit PropertyValue(PropertyData data) : m_value(std::move(data)) {}
    explicit PropertyValue(PropertyDate date) : m_value(date) {}
    explicit PropertyValue(PropertyArray array) : m_value(std::move(array)) {}
    explicit PropertyValue(PropertyDictionary dictionary) : m_value(std::move(dictionary)) {}

    static PropertyValue integer(std::int64_t value) { return PropertyValue(PropertyNumber::fromInt64(value)); }
    static PropertyValue real(double value) { return PropertyValue(PropertyNumber::fromDouble(value)); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }

    // The value when it is of that kind; null otherwise.
    const std::string* text() const { return std::get_if<std::string>(&m_value); }
    const PropertyNumber* number() const { return std::get_if<PropertyNumber>(&m_value); }
    const bool* boolean() const { return std::get_if<bool>(&m_value); }
    const PropertyData* data() const { return std::get_if<PropertyData>(&m_value); }
    const PropertyDate* date() const { return std::get_if<PropertyDate>(&m_value); }
    const PropertyArray* array() const { return std::get_if<PropertyArray>(&m_value); }
    const PropertyDictionary* dictionary() const { return std::get_if<PropertyDictionary>(&m_value); }
    PropertyDictionary* dictionary() { return std::get_if<PropertyDictionary>(&m_value); }

    // A one-line text form for people: {key = value; ...}, (a, b), "text", <hex bytes>, numbers,
    // true/false, dates as seconds since 1970.
    std::string description() const;

    bool operator==(const PropertyValue& other) const { return m_value == other.m_value; }
    // Whether a value read back is the one written: as ==, except that reals and dates compare
    // by their bits (-0.0 is not 0.0) and any NaN matches any NaN.
    bool sameAs(const PropertyValue& other) const;

private:
    // Alternative order is the order of Kind.
    std::variant<std::string, PropertyNumber, bool, PropertyData, PropertyDate, PropertyArray, PropertyDictionary>
        m_value;
};

}  // namespace platform::plist
