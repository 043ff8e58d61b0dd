#include "platform/plist/CFDictionary.h"

#include <algorithm>

namespace platform::cf {

Dictionary::Dictionary(std::vector<Entry> entries) {
    m_entries.reserve(entries.size());
    for (auto& [key, value] : entries) {
        CFRetain(key);
        CFRetain(value);
        auto same = std::find_if(m_entries.begin(), m_entries.end(),
                                 [key = key](const Entry& entry) { return CFEqual(entry.first, key); });
        if (same == m_entries.end()) {
            m_entries.emplace_back(key, value);
        } else {
            CFRelease(same->first);
            CFRelease(same->second);
            *same = Entry(key, value);
        }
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
    for (const auto& [candidate, value] : m_entries)
        if (CFEqual(candidate, key))
            return value;
    return nullptr;
}

bool Dictionary::Equals(const Object& other) const {
    const auto& dictionary = static_cast<const Dictionary&>(other);
    if (dictionary.m_entries.size() != m_entries.size())
        return false;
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
