// Reading goes through the object model's reader (CFPropertyList.h), the one place that guards
// libplist against what it cannot take, and copies the objects into values. The binary form is
// written by BinaryPlistWriter.h, the XML form by moving values into libplist's node trees.
// libplist keeps integers as unsigned 64-bit numbers (negative ones in two's complement) and
// dates as seconds since 2001; both are translated here. Archiver UIDs read as unsigned numbers.
// libplist takes a text as a C string and writes what it can encode of it, so a text that is not
// UTF-8, or that holds U+0000, would come out cut short: such a text is not written at all, and
// the document with it.
#include "platform/plist/PropertyListCodec.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/cf/CFString.h"
#include "platform/cf/Utf8.h"
#include "platform/plist/BinaryPlistWriter.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFBoolean.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFKeyedArchiverUID.h"
#include "platform/plist/CFNumber.h"
#include "platform/plist/CFPropertyList.h"

namespace platform::plist {
namespace {

struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using OwnedNode = std::unique_ptr<void, NodeFree>;

struct MallocFree {
    void operator()(void* memory) const { std::free(memory); }
};
using OwnedText = std::unique_ptr<char, MallocFree>;

// Releases the object it holds when it goes.
struct RefRelease {
    void operator()(const void* ref) const { CFRelease(ref); }
};
using OwnedRef = std::unique_ptr<const void, RefRelease>;

std::optional<PropertyValue> FromObject(CFTypeRef ref) {
    using namespace platform::cf;
    if (const auto* text = CastRef<String>(ref)) {
        return PropertyValue(text->Utf8());
    }
    if (const auto* number = CastRef<Number>(ref)) {
        return PropertyValue(number->IsFloat() ? PropertyNumber::fromDouble(number->AsDouble())
                                               : PropertyNumber::fromInt64(number->AsInt64()));
    }
    if (const auto* boolean = CastRef<BooleanObject>(ref)) {
        return PropertyValue(boolean->Value());
    }
    if (const auto* data = CastRef<Data>(ref)) {
        return PropertyValue(PropertyData(data->Bytes().begin(), data->Bytes().end()));
    }
    if (const auto* date = CastRef<Date>(ref)) {
        return PropertyValue(PropertyDate{date->Time() + kCFAbsoluteTimeIntervalSince1970});
    }
    if (const auto* uid = CastRef<KeyedArchiverUID>(ref)) {
        return PropertyValue(PropertyNumber::fromUInt64(uid->Value()));
    }
    if (const auto* array = CastRef<Array>(ref)) {
        PropertyArray elements;
        elements.reserve(array->Elements().size());
        for (CFTypeRef element : array->Elements()) {
            auto value = FromObject(element);
            if (!value) {
                return std::nullopt;
            }
            elements.push_back(std::move(*value));
        }
        return PropertyValue(std::move(elements));
    }
    if (const auto* dictionary = CastRef<Dictionary>(ref)) {
        PropertyDictionary entries;
        for (const auto& [key, element] : dictionary->Entries()) {
            const auto* name = CastRef<String>(key);
            auto value = FromObject(element);
            if (name == nullptr || !value) {
                return std::nullopt;
            }
            entries.set(name->Utf8(), std::move(*value));
        }
        return PropertyValue(std::move(entries));
    }
    return std::nullopt;
}

plist_t ToNode(const PropertyValue& value);

bool WritableText(const std::string& text) {
    return text.find('\0') == std::string::npos && platform::cf::utf8::Utf16Length(text).has_value();
}

plist_t ToDate(const PropertyDate& date) {
    const double since2001 = date.secondsSince1970 - kCFAbsoluteTimeIntervalSince1970;
    const double whole = std::floor(since2001);
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())) {
        return nullptr;
    }
    const auto microseconds = static_cast<int32_t>(std::lround((since2001 - whole) * 1e6));
    return plist_new_date(static_cast<int32_t>(whole), microseconds);
}

plist_t ToNumber(const PropertyNumber& number) {
    if (number.isFloat()) {
        return plist_new_real(number.asDouble());
    }
    return plist_new_uint(number.asUInt64());
}

plist_t ToNode(const PropertyValue& value) {
    switch (value.kind()) {
        case PropertyValue::Kind::Text:
            return WritableText(*value.text()) ? plist_new_string(value.text()->c_str()) : nullptr;
        case PropertyValue::Kind::Number:
            return ToNumber(*value.number());
        case PropertyValue::Kind::Boolean:
            return plist_new_bool(*value.boolean() ? 1 : 0);
        case PropertyValue::Kind::Data: {
            const PropertyData& data = *value.data();
            return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
        }
        case PropertyValue::Kind::Date:
            return ToDate(*value.date());
        case PropertyValue::Kind::Array: {
            OwnedNode array(plist_new_array());
            for (const auto& element : *value.array()) {
                plist_t item = ToNode(element);
                if (item == nullptr) {
                    return nullptr;
                }
                plist_array_append_item(array.get(), item);
            }
            return array.release();
        }
        case PropertyValue::Kind::Dictionary: {
            OwnedNode dictionary(plist_new_dict());
            for (const auto& [key, element] : value.dictionary()->entries()) {
                plist_t item = WritableText(key) ? ToNode(element) : nullptr;
                if (item == nullptr) {
                    return nullptr;
                }
                plist_dict_set_item(dictionary.get(), key.c_str(), item);
            }
            return dictionary.release();
        }
    }
    return nullptr;
}

}  // namespace

std::optional<PropertyValue> parsePropertyList(std::string_view bytes, PropertyListFormat* format,
                                               std::string* error) {
    const auto fail = [&](const char* reason) -> std::optional<PropertyValue> {
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    };
    if (bytes.empty()) {
        return fail("the data is empty");
    }
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max())) {
        return fail("the data is too large for a property list");
    }
    const OwnedRef data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                     static_cast<CFIndex>(bytes.size())));
    CFPropertyListFormat read = 0;
    const OwnedRef root(
        data ? CFPropertyListCreateWithData(kCFAllocatorDefault, static_cast<CFDataRef>(data.get()),
                                            kCFPropertyListImmutable, &read, nullptr)
             : nullptr);
    if (!root) {
        return fail("the data is not a property list in XML or binary form");
    }
    auto value = FromObject(root.get());
    if (!value) {
        return fail("the property list holds a value of an unknown kind");
    }
    if (format) {
        *format = read == kCFPropertyListBinaryFormat_v1_0 ? PropertyListFormat::Binary : PropertyListFormat::Xml;
    }
    return value;
}

std::optional<std::string> serializePropertyList(const PropertyValue& root, PropertyListFormat format) {
    if (format == PropertyListFormat::Binary) {
        return writeBinaryPropertyList(root);
    }
    const OwnedNode node(ToNode(root));
    if (!node) {
        return std::nullopt;
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &bytes, &length);
    const OwnedText owned(bytes);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return std::string(bytes, length);
}

}  // namespace platform::plist
