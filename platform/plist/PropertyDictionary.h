#pragma once
// A property list's dictionary as a value: text keys mapped to property values, kept in the
// order they were given (a document's order), a repeated key replacing the earlier value in place.
// Past a few entries the keys are indexed by hash, so building a document's dictionary of any size
// costs time linear in its entries.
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
#include <unordered_map>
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
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

    // The entry's place, or the end.
    std::vector<Entry>::const_iterator place(std::string_view key) const;
    void rebuildIndex();

    std::vector<Entry> m_entries;
    // Each key's place in m_entries once there are kIndexedFrom of them; empty before.
    Index m_index;
    std::shared_ptr<const void> m_keptAlive;
};

}  // namespace platform::plist
