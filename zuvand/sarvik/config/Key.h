#pragma once
// A hierarchical configuration key: segments joined by a separator ('/' for every key the
// system builds), kept in a normal form without empty segments.
//
// A key is its list of segments; the separator only spells them. Two keys are equal when they
// have as many segments and each pair matches without regard to ASCII case, whatever their
// separators, and equal keys hash alike. Each key is split by its own separator, so the key
// x.y with separator '/' (one segment) differs from the key x.y with separator '.' (two).
//
//   Key key("//Log///Level/", '/');        // path "Log/Level", two segments
//   key == Key("log/level", '/');          // true: keys compare without regard to case
//   Key("Log", '/').IsParentKeyOf(key);    // true (segments compare case-sensitively here)
//   for (std::string_view segment : key) ...
//
// A plain value type with no locking; copied freely between threads.

#include <cstddef>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/base/PlatformString.h"
#include "sarvik/config/KeyIterator.h"

namespace sarvik::config {

class Key {
public:
    static constexpr char kDefaultSeparator = '/';

    Key() = default;
    Key(const char* text, char separator);
    Key(const PlatformString& text, char separator);
    Key(PlatformString&& text, char separator);

    void Normalise();

    char GetSeparator() const noexcept { return m_separator; }
    const PlatformString& GetPath() const noexcept { return m_path; }
    bool IsRoot() const noexcept { return m_path.empty(); }

    // Rewrites every separator character of the path into `separator`, adopts it and
    // normalises. The text has no escape: a segment that holds `separator` splits there.
    void Convert(char separator);
    Key Converted(char separator) const;

    // Segment by segment, without regard to ASCII case; a key that is a prefix of the other
    // sorts first. Zero exactly when the keys are equal.
    int Compare(const Key& other) const;
    bool operator==(const Key& other) const { return Compare(other) == 0; }

    // True when `other` has exactly one segment more and every one of this key's segments
    // equals, byte for byte, the segment of `other` at the same place.
    bool IsParentKeyOf(const Key& other) const;

    Key LeafKey() const;
    Key operator/(const PlatformString& text) const;

    KeyIterator Begin() const noexcept;
    KeyIterator End() const noexcept;
    KeyIterator begin() const noexcept { return Begin(); }
    KeyIterator end() const noexcept { return End(); }

    // Case-insensitive hash of the segments joined by '/'; equal keys hash alike.
    std::size_t Hash() const;

private:
    PlatformString SpeltWith(char separator) const;

    PlatformString m_path;
    char m_separator = kDefaultSeparator;
};

}  // namespace sarvik::config

template <>
struct std::hash<sarvik::config::Key> {
    std::size_t operator()(const sarvik::config::Key& key) const { return key.Hash(); }
};

template <>
struct fmt::formatter<sarvik::config::Key> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const sarvik::config::Key& key, FormatContext& context) const {
        return fmt::formatter<std::string_view>::format(std::string_view(key.GetPath()), context);
    }
};
