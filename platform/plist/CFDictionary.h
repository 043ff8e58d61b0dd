#pragma once
// Immutable key/value collections of object references, kept in the order they were given
// (a property list's document order). Keys compare with CFEqual; a repeated key replaces the
// earlier key and value in place. The dictionary holds a reference to each key and value.
// Building and look-ups go through a hash index of the keys, so a document's dictionary of any
// size costs time linear in its entries (text keys hash by their text, keys of other kinds by
// their kind alone).
//
//   CFTypeRef keys[] = {name};  CFTypeRef values[] = {value};
//   CFDictionaryRef dict = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1);
//   CFTypeRef found = CFDictionaryGetValue(dict, name);   // not retained for the caller

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFObject.h"

namespace platform::cf {

class Dictionary final : public Object {
public:
    using Entry = std::pair<CFTypeRef, CFTypeRef>;

    // Retains every key and value.
    explicit Dictionary(std::vector<Entry> entries);
    ~Dictionary() override;

    static CFTypeID TypeID();
    CFTypeID GetTypeID() const noexcept override { return TypeID(); }
    bool Equals(const Object& other) const override;

    const std::vector<Entry>& Entries() const noexcept { return m_entries; }
    CFTypeRef Find(CFTypeRef key) const;

private:
    struct KeyHash {
        std::size_t operator()(CFTypeRef key) const;
    };
    struct KeyEqual {
        bool operator()(CFTypeRef left, CFTypeRef right) const { return CFEqual(left, right); }
    };

    std::vector<Entry> m_entries;
    // Each key's place in m_entries; the key it holds is the entry's own.
    std::unordered_map<CFTypeRef, std::size_t, KeyHash, KeyEqual> m_places;
};

}  // namespace platform::cf

using CFDictionaryRef = const platform::cf::Dictionary*;

// C linkage, as on the system: a C caller reaches them through PropertyListC.h.
extern "C" {

CFTypeID CFDictionaryGetTypeID();
// Retains each of the `count` keys and values, which must not be null.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const CFTypeRef* keys, const CFTypeRef* values,
                                   CFIndex count);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Null when no key equals `key`.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
// Fills room for CFDictionaryGetCount entries in each array (either may be null), in order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, CFTypeRef* keys, CFTypeRef* values);

}  // extern "C"
