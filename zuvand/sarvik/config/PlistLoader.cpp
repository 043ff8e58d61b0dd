// Property lists read by the platform layer into dictionary, array, string, number, boolean,
// date and data objects, then walked into flat entries. Dictionaries are walked in the order
// the property list gives.
#include "sarvik/config/PlistLoader.h"

#include <vector>

#include <fmt/format.h>

#include "platform/plist/CFArray.h"
#include "platform/plist/CFBoolean.h"
#include "platform/plist/CFData.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFDateFormatter.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFNumber.h"
#include "platform/plist/CFPropertyList.h"
#include "sarvik/base/CFHandles.h"
#include "sarvik/base/CFStringFunctions.h"
#include "sarvik/config/ConfigFileRead.h"
#include "sarvik/config/Error.h"

namespace sarvik::config {
namespace {

using platform::cf::CastRef;

const char* const kNoPropertyList = "CFPropertyListCreateWithData failed";

FileLoadError ContentError(const char* text) {
    return FileLoadError(FileLoadMessage{PlatformString(text)});
}

std::string KeyText(CFTypeRef key) {
    return macos::GetStringFromCFString(CastRef<platform::cf::String>(key));
}

// Declared ahead because ConvertArray calls it for each element and it calls ConvertArray for
// nested arrays.
expected<Value, std::error_code> ConvertPlistToValue(CFTypeRef object);

// Gives a short date and a medium time in the user's current locale, but in GMT. The same date can
// therefore give different text under different locale settings, though not because of the
// machine's time zone.
expected<Value, std::error_code> ConvertDate(CFDateRef date) {
    unique_cfref<CFLocaleRef> locale(CFLocaleCopyCurrent());
    unique_cfref<CFDateFormatterRef> formatter(CFDateFormatterCreate(
        kCFAllocatorDefault, locale.get(), kCFDateFormatterShortStyle, kCFDateFormatterMediumStyle));
    if (!formatter)
        return unexpected(make_error_code(Error::InvalidValueConversion));
    unique_cfref<CFTimeZoneRef> gmt(CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, 0));
    CFDateFormatterSetProperty(formatter.get(), kCFDateFormatterTimeZone, gmt.get());
    unique_cfstring text(CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter.get(), date));
    if (!text)
        return unexpected(make_error_code(Error::InvalidValueConversion));
    return Value(PlatformString(macos::GetStringFromCFString(text.get())));
}

// One element that cannot be converted fails the whole array. Since ConvertPlistToValue has no
// branch for dictionaries, an array holding a string and a dictionary gives
// InvalidValueConversion, and its key is then left out with a warning.
expected<Value, std::error_code> ConvertArray(CFArrayRef array) {
    Array values;
    const CFIndex count = CFArrayGetCount(array);
    values.reserve(static_cast<std::size_t>(count));
    for (CFIndex i = 0; i < count; ++i) {
        auto element = ConvertPlistToValue(CFArrayGetValueAtIndex(array, i));
        if (!element)
            return unexpected(element.error());
        values.push_back(std::move(element).value());
    }
    return Value(std::move(values));
}

expected<Value, std::error_code> ConvertPlistToValue(CFTypeRef object) {
    if (const auto* text = CastRef<platform::cf::String>(object))
        return Value(PlatformString(macos::GetStringFromCFString(text)));
    if (const auto* number = CastRef<platform::cf::Number>(object)) {
        // The number's stored type decides, not its value: a real 2.0 becomes a double, an integer
        // 2 a 64-bit integer.
        if (CFNumberIsFloatType(number)) {
            double value = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &value);
            return Value(value);
        }
        std::int64_t value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        return Value(value);
    }
    if (const auto* boolean = CastRef<platform::cf::BooleanObject>(object))
        return Value(CFBooleanGetValue(boolean) != 0);
    if (const auto* data = CastRef<platform::cf::Data>(object)) {
        const auto* bytes = reinterpret_cast<const std::byte*>(CFDataGetBytePtr(data));
        return Value(Binary(bytes, bytes + CFDataGetLength(data)));
    }
    if (const auto* date = CastRef<platform::cf::Date>(object))
        return ConvertDate(date);
    if (const auto* array = CastRef<platform::cf::Array>(object))
        return ConvertArray(array);
    return unexpected(make_error_code(Error::InvalidValueConversion));
}

// Lists the same kinds that ConvertPlistToValue has branches for, and the two must be kept in
// step. A kind missing here is skipped silently by DeserialisePlist; one listed here without a
// branch there ends in a warning.
bool IsConvertibleKind(CFTypeRef object) {
    const CFTypeID type = CFGetTypeID(object);
    return type == CFStringGetTypeID() || type == CFNumberGetTypeID() || type == CFBooleanGetTypeID() ||
           type == CFDateGetTypeID() || type == CFArrayGetTypeID() || type == CFDataGetTypeID();
}

void DeserialisePlist(FileLoadResult& result, const Key& key, CFTypeRef object);

// The two vectors run in parallel, so keys[i] belongs to values[i]. They hold borrowed pointers,
// which are valid because LoadPlistBytes keeps the root object alive during the walk. An empty
// dictionary adds nothing.
void DeserialiseChildren(FileLoadResult& result, const Key& parent, CFDictionaryRef dictionary) {
    const auto count = static_cast<std::size_t>(CFDictionaryGetCount(dictionary));
    std::vector<CFTypeRef> keys(count);
    std::vector<CFTypeRef> values(count);
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = KeyText(keys[i]);
        // An empty text leaves no name to append to the parent path, so this entry and everything
        // below it is skipped, while its siblings still load.
        if (text.empty()) {
            result.warnings.push_back(FileLoadMessage{PlatformString("Key is not valid utf-8")});
            continue;
        }
        DeserialisePlist(result, parent / PlatformString(text), values[i]);
    }
}

void DeserialisePlist(FileLoadResult& result, const Key& key, CFTypeRef object) {
    if (const auto* dictionary = CastRef<platform::cf::Dictionary>(object)) {
        // A dictionary gets an entry of its own, with its leaf key as the value, before its
        // children are walked. A dictionary "Log" holding "Level" = "debug" thus gives two
        // entries: Log with the value "Log", and Level below it with "debug".
        result.values.insert_or_assign(key, Value(key.LeafKey()));
        DeserialiseChildren(result, key, dictionary);
        return;
    }
    if (!IsConvertibleKind(object))
        return;
    auto value = ConvertPlistToValue(object);
    if (!value) {
        result.warnings.push_back(
            FileLoadMessage{PlatformString(fmt::format("Failed to convert value for key {}", key))});
        return;
    }
    // If an equal key was stored before, the entry walked later replaces its value.
    result.values.insert_or_assign(key, std::move(value).value());
}

// Only a dictionary can be the root, because the entries need names; a root array is refused. The
// walk starts at the children with an empty key, so the root gets no entry of its own.
expected<FileLoadResult, FileLoadError> DeserialisePlist(CFPropertyListRef root) {
    const auto* dictionary = CastRef<platform::cf::Dictionary>(root);
    if (!dictionary)
        return unexpected(ContentError("Document root is not a valid Plist Object"));
    FileLoadResult result;
    DeserialiseChildren(result, Key(), dictionary);
    return result;
}

// Wraps the bytes in a CFData object, parses them and flattens the result. The caller chooses the
// text for a failure to make the data object: LoadPlistFile gives the same text as for a failed
// parse, LoadPlistData one of its own.
expected<FileLoadResult, FileLoadError> LoadPlistBytes(const std::string& bytes, const char* cannotMakeData) {
    unique_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                              static_cast<CFIndex>(bytes.size())));
    if (!data)
        return unexpected(ContentError(cannotMakeData));
    // The null arguments mean that neither the detected format nor the parser's error is asked
    // for, so a failed parse is reported with a fixed text.
    unique_cftype root(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!root)
        return unexpected(ContentError(kNoPropertyList));
    return DeserialisePlist(root.get());
}

}  // namespace

expected<FileLoadResult, FileLoadError> LoadPlistFile(const std::filesystem::path& path) {
    const auto bytes = ReadConfigFile(path);
    // A read failure is passed on with its own error, before any parsing.
    if (!bytes)
        return unexpected(bytes.error());
    return LoadPlistBytes(*bytes, kNoPropertyList);
}

expected<FileLoadResult, FileLoadError> LoadPlistData(const std::string& bytes) {
    return LoadPlistBytes(bytes, "CFDataCreate failed");
}

}  // namespace sarvik::config
