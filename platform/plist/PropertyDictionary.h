#pragma once
// A property list's dictionary as a value: text keys mapped to property values, kept in the
// order they were given (a document's order), a repeated key replacing the earlier value in place.
// Past a few entries the keys are indexed by hash (open addressing over a compact table, so a
// look-up in a dictionary of any size touches one entry), and building a document's dictionary
// of any size costs time linear in its entries.
//
//   PropertyDictionary properties;
//   properties.set("BSD Name", PropertyValue("disk0"));
//   if (const std::string* name = properties.text("BSD Name")) ...
//
// A dictionary may keep alive an object that its values refer to (a registry entry behind a
// handle it carries); copies share that hold, and it is let go with the last copy. Equality
// looks at the entries only. A value type: not safe for concurrent change, safe to copy and read
// from several threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::plist {

class PropertyValue;
class PropertyNumber;

class PropertyDictionary {
public:
    using Entry = std::pair<std::string, PropertyValue>;

    PropertyDictionary();
    PropertyDictionary(std::initializer_list<Entry> entries);
    PropertyDictionary(const PropertyDictionary& other);
    PropertyDictionary(PropertyDictionary&& other) noexcept;
    PropertyDictionary& operator=(const PropertyDictionary& other);
    PropertyDictionary& operator=(PropertyDictionary&& other) noexcept;
    ~PropertyDictionary();

    const std::vector<Entry>& entries() const { return m_entries; }
    std::size_t size() const;
    bool empty() const;

    // Null when no entry has the key.
    const PropertyValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void set(std::string key, PropertyValue value);
    // Room for `count` entries, so that setting them grows nothing.
    void reserve(std::size_t count);
    // False when there was no such key.
    bool erase(std::string_view key);

    // The value under the key when it is of that kind; null otherwise.
    const std::string* text(std::string_view key) const;
    const PropertyNumber* number(std::string_view key) const;
    const bool* boolean(std::string_view key) const;
    const PropertyDictionary* dictionary(std::string_view key) const;

    void keepAlive(std::shared_ptr<const void> owner) { m_keptAlive = std::move(owner); }

    bool operator==(const PropertyDictionary& other) const;

    // From this many entries on, look-ups go through the index rather than along the entries.
    static constexpr std::size_t kIndexedFrom = 16;

private:
    // A place of the index: the upper half of the key's hash and the entry's position plus one
    // (0 for none).
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t place = 0;
    };

    // The entry's place, or the end.
    std::vector<Entry>::const_iterator place(std::string_view key) const;
    // Indexes every entry in a table of at least `capacity` places (none below kIndexedFrom).
    void rebuildIndex(std::size_t capacity = 0);
    void indexEntry(std::size_t at);

    std::vector<Entry> m_entries;
    // A power of two of places, at most half of them taken, once there are kIndexedFrom entries;
    // empty before.
    std::vector<Slot> m_index;
    std::shared_ptr<const void> m_keptAlive;
};

}  // namespace platform::plist
