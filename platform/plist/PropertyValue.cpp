// The text form of property values, for log lines that show what a file or the registry held.
#include "platform/plist/PropertyValue.h"


namespace platform::plist {
namespace {

void Describe(const PropertyValue& value, std::string& out);

void DescribeText(const std::string& text, std::string& out) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

void DescribeData(const PropertyData& data, std::string& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '<';
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            out += ' ';
        }
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xf];
    }
    out += '>';
}

void DescribeArray(const PropertyArray& array, std::string& out) {
    out += '(';
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        Describe(array[i], out);
    }
    out += ')';
}

void DescribeDictionary(const PropertyDictionary& dictionary, std::string& out) {
    out += '{';
    for (const auto& [key, value] : dictionary.entries()) {
        out += ' ';
        DescribeText(key, out);
        out += " = ";
        Describe(value, out);
        out += ';';
    }
    out += dictionary.empty() ? "}" : " }";
}

void Describe(const PropertyValue& value, std::string& out) {
    switch (value.kind()) {
        case PropertyValue::Kind::Text:
            DescribeText(*value.text(), out);
            return;
        case PropertyValue::Kind::Number:
            out += value.number()->text();
            return;
        case PropertyValue::Kind::Boolean:
            out += *value.boolean() ? "true" : "false";
            return;
        case PropertyValue::Kind::Data:
            DescribeData(*value.data(), out);
            return;
        case PropertyValue::Kind::Date:
            out += PropertyNumber::fromDouble(value.date()->secondsSince1970).text();
            return;
        case PropertyValue::Kind::Array:
            DescribeArray(*value.array(), out);
            return;
        case PropertyValue::Kind::Dictionary:
            DescribeDictionary(*value.dictionary(), out);
            return;
    }
}

}  // namespace

std::string PropertyValue::description() const {
    std::string out;
    Describe(*this, out);
    return out;
}

}  // namespace platform::plist
