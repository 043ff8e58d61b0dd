/*
 * Keeps the entries in a vector, in order, beside a hash index from each key to its place there;
 * Find goes through the index and then reads the entry. The constructor fills both together. The
 * index holds no references of its own, only the same key pointers as the entries, so the
 * destructor releases through the entries alone.
 */
#include "platform/plist/CFDictionary.h"

#include <functional>
#include <string_view>

#include "platform/cf/CFString.h"

namespace platform::cf {

// Keys that are equal must hash alike. Keys other than texts share one hash for each type, and
// CFEqual tells them apart.
std::size_t Dictionary::KeyHash::operator()(CFTypeRef key) const {
    if (const auto* text = CastRef<String>(key))
        return std::hash<std::string_view>{}(text->Utf8());
    return std::hash<CFTypeID>{}(CFGetTypeID(key));
}

Dictionary::Dictionary(std::vector<Entry> entries) {
    m_entries.reserve(entries.size());
    m_places.reserve(entries.size());
    for (auto& [key, value] : entries) {
        // Retained before the old pair is released below, since a repeated entry may hold the very
        // same objects.
        CFRetain(key);
        CFRetain(value);
        const auto [place, added] = m_places.try_emplace(key, m_entries.size());
        if (added) {
            m_entries.emplace_back(key, value);
            continue;
        }
        // The later key takes the earlier one's place; the index must then hold the key it keeps.
        Entry& same = m_entries[place->second];
        // Copied out because the erase ends `place`. The index entry goes before the old key is
        // released, as the map may still read that key. Given a:1, b:2, a:3, the result is a:3,
        // b:2.
        const std::size_t at = place->second;
        m_places.erase(place);
        CFRelease(same.first);
        CFRelease(same.second);
        same = Entry(key, value);
        m_places.emplace(key, at);
    }
}

Dictionary::~Dictionary() {
    for (auto& [key, value] : m_entries) {
        CFRelease(key);
        CFRelease(value);
    }
}

CFTypeID Dictionary::TypeID() {
    static const CFTypeID id = RegisterTypeID("CFDictionary");
    return id;
}

CFTypeRef Dictionary::Find(CFTypeRef key) const {
    const auto place = m_places.find(key);
    return place == m_places.end() ? nullptr : m_entries[place->second].second;
}

bool Dictionary::Equals(const Object& other) const {
    const auto& dictionary = static_cast<const Dictionary&>(other);
    if (dictionary.m_entries.size() != m_entries.size())
        return false;
    // Order does not count. Keys are unique and the sizes match, so checking one direction is
    // enough.
    for (const auto& [key, value] : m_entries) {
        CFTypeRef theirs = dictionary.Find(key);
        if (theirs == nullptr || !CFEqual(value, theirs))
            return false;
    }
    return true;
}

}  // namespace platform::cf

using platform::cf::Dictionary;

CFTypeID CFDictionaryGetTypeID() {
    return Dictionary::TypeID();
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const CFTypeRef* keys, const CFTypeRef* values, CFIndex count) {
    std::vector<Dictionary::Entry> entries;
    // A count of zero or less reads neither array and gives an empty dictionary.
    for (CFIndex i = 0; i < count; ++i)
        entries.emplace_back(keys[i], values[i]);
    return platform::cf::Object::Create<Dictionary>(std::move(entries));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    return static_cast<CFIndex>(dictionary->Entries().size());
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) {
    return dictionary->Find(key);
}

// The pointers are not retained for the caller, so they are only sure to last as long as the
// dictionary.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, CFTypeRef* keys, CFTypeRef* values) {
    std::size_t i = 0;
    for (const auto& [key, value] : dictionary->Entries()) {
        if (keys)
            keys[i] = key;
        if (values)
            values[i] = value;
        ++i;
    }
}
