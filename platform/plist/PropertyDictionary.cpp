// The ordered dictionary of the property-list value model. Most dictionaries are small (a
// registry entry's properties), and walking a few entries beats hashing their keys; a document's
// dictionary can hold any number, and from kIndexedFrom entries on an index keeps each look-up
// constant.
#include "platform/plist/PropertyDictionary.h"

#include <algorithm>

#include "platform/plist/PropertyValue.h"

namespace platform::plist {

PropertyDictionary::PropertyDictionary() = default;
PropertyDictionary::PropertyDictionary(const PropertyDictionary& other) = default;
PropertyDictionary::PropertyDictionary(PropertyDictionary&& other) noexcept = default;
PropertyDictionary& PropertyDictionary::operator=(const PropertyDictionary& other) = default;
PropertyDictionary& PropertyDictionary::operator=(PropertyDictionary&& other) noexcept = default;
PropertyDictionary::~PropertyDictionary() = default;

PropertyDictionary::PropertyDictionary(std::initializer_list<Entry> entries) {
    m_entries.reserve(entries.size());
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

std::vector<PropertyDictionary::Entry>::const_iterator PropertyDictionary::place(std::string_view key) const {
    if (m_entries.size() >= kIndexedFrom) {
        const auto found = m_index.find(key);
        return found == m_index.end() ? m_entries.end()
                                      : m_entries.begin() + static_cast<std::ptrdiff_t>(found->second);
    }
    return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.first == key; });
}

void PropertyDictionary::rebuildIndex() {
    m_index.clear();
    if (m_entries.size() < kIndexedFrom) {
        return;
    }
    m_index.reserve(m_entries.size());
    for (std::size_t at = 0; at < m_entries.size(); ++at) {
        m_index.emplace(m_entries[at].first, at);
    }
}

const PropertyValue* PropertyDictionary::find(std::string_view key) const {
    const auto found = place(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void PropertyDictionary::set(std::string key, PropertyValue value) {
    if (const auto found = place(key); found != m_entries.end()) {
        m_entries[static_cast<std::size_t>(found - m_entries.begin())].second = std::move(value);
        return;
    }
    m_entries.emplace_back(std::move(key), std::move(value));
    if (m_entries.size() > kIndexedFrom) {
        m_index.emplace(m_entries.back().first, m_entries.size() - 1);
    } else if (m_entries.size() == kIndexedFrom) {
        rebuildIndex();
    }
}

bool PropertyDictionary::erase(std::string_view key) {
    const auto found = place(key);
    if (found == m_entries.end()) {
        return false;
    }
    m_entries.erase(found);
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

bool PropertyDictionary::operator==(const PropertyDictionary& other) const {
    return m_entries == other.m_entries;
}

}  // namespace platform::plist
