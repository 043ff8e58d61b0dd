// The binary form is read straight into values (BinaryPlistReader.h); the XML form through the
// object model's reader (CFPropertyList.h), its objects copied into values. Archiver UIDs read as
// unsigned numbers. The binary form is written by
// BinaryPlistWriter.h, the XML form by XmlPlistWriter.h.
#include "platform/plist/PropertyListCodec.h"

#include <memory>

#include "platform/cf/CFString.h"
#include "platform/plist/BinaryPlistReader.h"
#include "platform/plist/BinaryPlistWriter.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFBoolean.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFKeyedArchiverUID.h"
#include "platform/plist/CFNumber.h"
#include "platform/plist/CFPropertyList.h"
#include "platform/plist/XmlPlistWriter.h"

namespace platform::plist {
namespace {

// Releases the object it holds when it goes.
struct RefRelease {
    // A unique_ptr runs its deleter just for a non-null pointer, so CFRelease, which must not be
    // given null, is not reached when a create call failed.
    void operator()(const void* ref) const { CFRelease(ref); }
};
using OwnedRef = std::unique_ptr<const void, RefRelease>;

// The float test comes first because the integer getters would drop a fraction. An unsigned number
// passes through fromUInt64, which turns values up to INT64_MAX into the signed form, so 5
// compares equal whichever branch it took.
PropertyNumber FromNumber(const cf::Number& number) {
    if (number.IsFloat()) {
        return PropertyNumber::fromDouble(number.AsDouble());
    }
    return number.IsUnsigned() ? PropertyNumber::fromUInt64(number.AsUInt64())
                               : PropertyNumber::fromInt64(number.AsInt64());
}

// Copies one object, and recursively what it contains, into a value that keeps no reference to it.
// The caller still owns `ref`. Absent means that this object, or one nested in it at whatever
// depth, has no counterpart in the value model.
std::optional<PropertyValue> FromObject(CFTypeRef ref) {
    using namespace platform::cf;
    if (const auto* text = CastRef<String>(ref)) {
        return PropertyValue(text->Utf8());
    }
    if (const auto* number = CastRef<Number>(ref)) {
        return PropertyValue(FromNumber(*number));
    }
    if (const auto* boolean = CastRef<BooleanObject>(ref)) {
        return PropertyValue(boolean->Value());
    }
    if (const auto* data = CastRef<Data>(ref)) {
        return PropertyValue(PropertyData(data->Bytes().begin(), data->Bytes().end()));
    }
    if (const auto* date = CastRef<Date>(ref)) {
        // The object counts seconds from the start of 2001 and the value from 1970, so the
        // constant difference of 978307200 is added: a time of 0 becomes 978307200.
        return PropertyValue(PropertyDate{date->Time() + kCFAbsoluteTimeIntervalSince1970});
    }
    if (const auto* uid = CastRef<KeyedArchiverUID>(ref)) {
        // Nothing in the resulting value tells a UID from an ordinary integer, so writing it out
        // again gives a number.
        return PropertyValue(PropertyNumber::fromUInt64(uid->Value()));
    }
    if (const auto* array = CastRef<Array>(ref)) {
        PropertyArray elements;
        elements.reserve(array->Elements().size());
        for (CFTypeRef element : array->Elements()) {
            auto value = FromObject(element);
            // One element that cannot be copied gives up the whole array; a shortened array would
            // shift the indexes of the elements after it.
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
            // The model's keys are strings, so a key of another type fails the whole dictionary,
            // just as an uncopyable value does.
            if (name == nullptr || !value) {
                return std::nullopt;
            }
            entries.set(name->Utf8(), std::move(*value));
        }
        return PropertyValue(std::move(entries));
    }
    return std::nullopt;
}

}  // namespace

// `format` is written on success and `error` on failure; the other one keeps what the caller had
// in it.
std::optional<PropertyValue> parsePropertyList(std::string_view bytes, PropertyListFormat* format, std::string* error) {
    std::string reason;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (IsBinaryPlist(raw, bytes.size())) {
        // Straight into values: the objects of the model would only be copied out again.
        auto value = ReadBinaryPlistValue(raw, bytes.size(), reason);
        if (!value && error) {
            *error = reason;
        }
        if (value && format) {
            *format = PropertyListFormat::Binary;
        }
        return value;
    }
    CFPropertyListFormat read = 0;
    // Owns the created root for the rest of the function, so each return below releases it.
    const OwnedRef root(CreatePropertyList(bytes, &read, reason));
    if (!root) {
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    }
    // Copied while `root` still holds the objects; the result is independent of them and outlives
    // their release.
    auto value = FromObject(root.get());
    if (!value) {
        // FromObject gives no reason of its own, so a fixed text stands in for it here.
        if (error) {
            *error = "the property list holds a value of an unknown kind";
        }
        return std::nullopt;
    }
    if (format) {
        *format = read == kCFPropertyListBinaryFormat_v1_0 ? PropertyListFormat::Binary : PropertyListFormat::Xml;
    }
    return value;
}

// An absent result from either writer is passed on as it is.
std::optional<std::string> serializePropertyList(const PropertyValue& root, PropertyListFormat format) {
    return format == PropertyListFormat::Binary ? writeBinaryPropertyList(root) : writeXmlPropertyList(root);
}

}  // namespace platform::plist
