// The ordered dictionary of the property-list value model. Dictionaries are small (a registry
// entry's properties, a bundle's information list), so lookups walk the entries.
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
    for (const auto& entry : entries) {
        set(entry.first, entry.second);
    }
}

std::size_t PropertyDictionary::size() const { return m_entries.size(); }

bool PropertyDictionary::empty() const { return m_entries.empty(); }

const PropertyValue* PropertyDictionary::find(std::string_view key) const {
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.first == key; });
    return found == m_entries.end() ? nullptr : &found->second;
}

void PropertyDictionary::set(std::string key, PropertyValue value) {
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.first == key; });
    if (found != m_entries.end()) {
        found->second = std::move(value);
        return;
    }
    m_entries.emplace_back(std::move(key), std::move(value));
}

bool PropertyDictionary::erase(std::string_view key) {
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.first == key; });
    if (found == m_entries.end()) {
        return false;
    }
    m_entries.erase(found);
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

bool PropertyDictionary::operator==(const PropertyDictionary& other) const { return m_entries == other.m_entries; }

}  // namespace platform::plist
