// Reading property lists: libplist parses the bytes into its node tree, which is then copied
// into objects of the model. Any node that cannot be represented fails the whole read, as a
// malformed document does. Strings are read with their length, since UTF-16 text may hold
// U+0000. A binary document that libplist cannot parse without harm is refused before it parses
// it (BinaryPlistScreen.h), and so is an XML document nested too deeply for its parsed tree to be
// freed (XmlPlistScreen.h); the copy recurses, so nesting is bounded for XML at the bound itself.
// An XML document's keys are numbered before libplist parses it (NumberXmlPlistKeys), so that
// repeated keys cost it nothing; the dictionaries built here decide which of them wins.
#include "platform/plist/CFPropertyList.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

#include "platform/cf/CFString.h"
#include "platform/plist/BinaryPlistScreen.h"
#include "platform/plist/XmlPlistScreen.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFBoolean.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFKeyedArchiverUID.h"
#include "platform/plist/CFNumber.h"

namespace {

struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using OwnedNode = std::unique_ptr<void, NodeFree>;

struct MallocFree {
    void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, MallocFree>;

// Releases the references it holds when it goes.
class OwnedRefs {
public:
    OwnedRefs() = default;
    OwnedRefs(const OwnedRefs&) = delete;
    OwnedRefs& operator=(const OwnedRefs&) = delete;
    ~OwnedRefs() {
        for (CFTypeRef ref : m_refs)
            CFRelease(ref);
    }
    void Add(CFTypeRef ref) { m_refs.push_back(ref); }
    const std::vector<CFTypeRef>& Refs() const { return m_refs; }

private:
    std::vector<CFTypeRef> m_refs;
};

// How the document was read: an XML document's keys carry their numbers (NumberXmlPlistKeys).
struct Reading {
    bool numberedKeys = false;
};

CFTypeRef CopyNode(plist_t node, int depth, const Reading& reading);

CFStringRef CopyText(const char* utf8) {
    return CFStringCreateWithCString(kCFAllocatorDefault, utf8 ? utf8 : "", kCFStringEncodingUTF8);
}

CFTypeRef CopyString(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr)
        return CopyText("");
    if (length > static_cast<uint64_t>(std::numeric_limits<CFIndex>::max()))
        return nullptr;
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text),
                                   static_cast<CFIndex>(length), kCFStringEncodingUTF8, false);
}

CFTypeRef CopyData(plist_t node) {
    char* raw = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &raw, &length);
    OwnedText bytes(raw);
    if (length > static_cast<uint64_t>(std::numeric_limits<CFIndex>::max()))
        return nullptr;
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.get()), static_cast<CFIndex>(length));
}

CFTypeRef CopyArray(plist_t node, int depth, const Reading& reading) {
    OwnedRefs elements;
    // Walked with an iterator: libplist finds an item by index by walking its children from the
    // first, so indexing every element of a parsed array costs time quadratic in its length.
    const uint32_t count = plist_array_get_size(node);
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(node, &iterator);
    std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = nullptr;
        plist_array_next_item(node, iterator, &item);
        CFTypeRef element = item ? CopyNode(item, depth + 1, reading) : nullptr;
        if (element == nullptr)
            return nullptr;
        elements.Add(element);
    }
    return CFArrayCreate(kCFAllocatorDefault, elements.Refs().data(), static_cast<CFIndex>(elements.Refs().size()));
}

CFTypeRef CopyDictionary(plist_t node, int depth, const Reading& reading) {
    OwnedRefs keys;
    OwnedRefs values;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
    while (true) {
        char* rawKey = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &rawKey, &item);
        OwnedText key(rawKey);
        if (item == nullptr)
            break;
        const std::string_view written = key ? std::string_view(key.get()) : std::string_view("");
        const std::string_view name = reading.numberedKeys ? platform::plist::WithoutKeyNumber(written) : written;
        CFStringRef keyRef = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(name.data()),
                                                     static_cast<CFIndex>(name.size()), kCFStringEncodingUTF8, false);
        if (keyRef == nullptr)
            return nullptr;
        keys.Add(keyRef);
        CFTypeRef valueRef = CopyNode(item, depth + 1, reading);
        if (valueRef == nullptr)
            return nullptr;
        values.Add(valueRef);
    }
    return CFDictionaryCreate(kCFAllocatorDefault, keys.Refs().data(), values.Refs().data(),
                              static_cast<CFIndex>(keys.Refs().size()));
}

CFTypeRef CopyNode(plist_t node, int depth, const Reading& reading) {
    switch (plist_get_node_type(node)) {
        case PLIST_DICT:
            return depth < platform::plist::kMaxNesting ? CopyDictionary(node, depth, reading) : nullptr;
        case PLIST_ARRAY:
            return depth < platform::plist::kMaxNesting ? CopyArray(node, depth, reading) : nullptr;
        case PLIST_STRING:
            return CopyString(node);
        case PLIST_DATA:
            return CopyData(node);
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return CFBooleanCreate(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // Integers are kept as 64 bits; negative ones come back in two's complement.
            const auto integer = static_cast<int64_t>(value);
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &integer);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            return CFDateCreate(kCFAllocatorDefault, seconds + microseconds / 1e6);
        }
        case PLIST_UID: {
            uint64_t value = 0;
            plist_get_uid_val(node, &value);
            return platform::cf::Object::Create<platform::cf::KeyedArchiverUID>(value);
        }
        default:
            return nullptr;
    }
}

}  // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat* format, CFErrorRef* error) {
    if (error)
        *error = nullptr;
    if (data == nullptr)
        return nullptr;
    const CFIndex length = CFDataGetLength(data);
    if (length == 0 || length > static_cast<CFIndex>(std::numeric_limits<uint32_t>::max()))
        return nullptr;
    const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
    const auto size = static_cast<uint32_t>(length);

    const bool binary = plist_is_binary(bytes, size) != 0;
    if (binary && platform::plist::ScreenBinaryPlist(reinterpret_cast<const std::uint8_t*>(bytes), size) !=
                      platform::plist::BinaryPlistScreen::Readable)
        return nullptr;
    // Around the containers: the plist element, and a scalar's element inside the deepest one.
    if (!binary && !platform::plist::XmlPlistNestsWithin(bytes, size, platform::plist::kMaxNesting + 2))
        return nullptr;
    plist_t parsed = nullptr;
    std::string numbered;
    if (binary) {
        plist_from_memory(bytes, size, &parsed);
    } else {
        numbered = platform::plist::NumberXmlPlistKeys(std::string_view(bytes, size));
        if (numbered.size() > std::numeric_limits<uint32_t>::max())
            return nullptr;
        plist_from_memory(numbered.data(), static_cast<uint32_t>(numbered.size()), &parsed);
    }
    OwnedNode root(parsed);
    if (!root)
        return nullptr;
    CFPropertyListRef result = CopyNode(root.get(), 0, Reading{.numberedKeys = !binary});
    if (result && format)
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return result;
}
