// The ordered dictionary of the property-list value model. Most dictionaries are small (a
// registry entry's properties), and walking a few entries beats hashing their keys; a document's
// dictionary can hold any number, and from kIndexedFrom entries on an index keeps each look-up
// constant.
#include "platform/plist/PropertyDictionary.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "platform/plist/PropertyValue.h"

namespace platform::plist {

// Defaulted here because the header only declares PropertyValue, and copying or destroying the
// entries needs the complete type.
PropertyDictionary::PropertyDictionary() = default;
PropertyDictionary::PropertyDictionary(const PropertyDictionary& other) = default;
PropertyDictionary::PropertyDictionary(PropertyDictionary&& other) noexcept = default;
PropertyDictionary& PropertyDictionary::operator=(const PropertyDictionary& other) = default;
PropertyDictionary& PropertyDictionary::operator=(PropertyDictionary&& other) noexcept = default;
PropertyDictionary::~PropertyDictionary() = default;

PropertyDictionary::PropertyDictionary(std::initializer_list<Entry> entries) {
    m_entries.reserve(entries.size());
    // Going through set means a key repeated in the list keeps its first position and takes its
    // last value.
    for (const auto& entry : entries) {
        set(entry.first, entry.second);
    }
}

std::size_t PropertyDictionary::size() const {
    return m_entries.size();
}

bool PropertyDictionary::empty() const {
    return m_entries.empty();
}

namespace {

std::size_t HashOf(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

// The low bits already chose the slot, so the upper half tells more about the key. Widening first
// keeps the shift defined where size_t has 32 bits.
std::uint32_t TagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

}  // namespace

std::vector<PropertyDictionary::Entry>::const_iterator PropertyDictionary::place(std::string_view key) const {
    if (m_index.empty()) {
        return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.first == key; });
    }
    const std::size_t hash = HashOf(key);
    const std::uint32_t tag = TagOf(hash);
    const std::size_t mask = m_index.size() - 1;
    // Linear probing, wrapping round by the mask. It ends because at least half of the slots are
    // empty.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_index[at];
        if (slot.place == 0) {
            return m_entries.end();
        }
        // The tag spares most visits to the entries, but different keys can share one, so the key
        // itself decides.
        if (slot.tag == tag && m_entries[slot.place - 1].first == key) {
            return m_entries.begin() + static_cast<std::ptrdiff_t>(slot.place - 1);
        }
    }
}

// Needs a table with a free slot and an entry not yet indexed, as it does not look for duplicates.
void PropertyDictionary::indexEntry(std::size_t at) {
    const std::size_t hash = HashOf(m_entries[at].first);
    const std::size_t mask = m_index.size() - 1;
    std::size_t free = hash & mask;
    while (m_index[free].place != 0) {
        free = (free + 1) & mask;
    }
    m_index[free] = {TagOf(hash), static_cast<std::uint32_t>(at + 1)};
}

void PropertyDictionary::rebuildIndex(std::size_t capacity) {
    m_index.clear();
    // Half the capacity stands for the entries expected, so reserve(20) on an empty dictionary
    // builds a table at once: 40 places, rounded up to 64. After an erase only the real count
    // matters.
    if (std::max(m_entries.size(), capacity / 2) < kIndexedFrom) {
        return;
    }
    // The size must be a power of two for the hash to be masked instead of divided.
    m_index.resize(std::bit_ceil(std::max(capacity, 2 * m_entries.size())));
    for (std::size_t at = 0; at < m_entries.size(); ++at) {
        indexEntry(at);
    }
}

void PropertyDictionary::reserve(std::size_t count) {
    m_entries.reserve(count);
    if (count >= kIndexedFrom && m_index.size() < 2 * count) {
        rebuildIndex(2 * count);
    }
}

// The pointer leads into the entry vector, so a later set that adds a key, or an erase, can
// invalidate it.
const PropertyValue* PropertyDictionary::find(std::string_view key) const {
    const auto found = place(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void PropertyDictionary::set(std::string key, PropertyValue value) {
    if (const auto found = place(key); found != m_entries.end()) {
        // The key and its position stay the same, so the index needs no change.
        m_entries[static_cast<std::size_t>(found - m_entries.begin())].second = std::move(value);
        return;
    }
    m_entries.emplace_back(std::move(key), std::move(value));
    // A table made by reserve may exist below 16 entries and must be kept current, because place
    // relies on any table that is not empty.
    if (m_index.empty() && m_entries.size() < kIndexedFrom) {
        return;
    }
    // The 16th entry builds a table of 32 and the 17th doubles it to 64. Doubling keeps the
    // average cost of an insertion constant, and the rebuild covers the new entry too.
    if (m_index.size() < 2 * m_entries.size()) {
        rebuildIndex(2 * m_index.size());
    } else {
        indexEntry(m_entries.size() - 1);
    }
}

bool PropertyDictionary::erase(std::string_view key) {
    const auto found = place(key);
    if (found == m_entries.end()) {
        return false;
    }
    m_entries.erase(found);
    // Later entries have moved down by one, so their stored positions are stale. This makes
    // erasing linear, and falling to 15 entries drops the table.
    rebuildIndex();
    return true;
}

const std::string* PropertyDictionary::text(std::string_view key) const {
    const PropertyValue* value = find(key);
    return value ? value->text() : nullptr;
}

const PropertyNumber* PropertyDictionary::number(std::string_view key) const {
    const PropertyValue* value = find(key);
    return value ? value->number() : nullptr;
}

const bool* PropertyDictionary::boolean(std::string_view key) const {
    const PropertyValue* value = find(key);
    return value ? value->boolean() : nullptr;
}

const PropertyDictionary* PropertyDictionary::dictionary(std::string_view key) const {
    const PropertyValue* value = find(key);
    return value ? value->dictionary() : nullptr;
}

// Order counts: the same pairs set in another order compare unequal.
bool PropertyDictionary::operator==(const PropertyDictionary& other) const {
    return m_entries == other.m_entries;
}

}  // namespace platform::plist
