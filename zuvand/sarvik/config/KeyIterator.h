#pragma once
// Walks the segments of one Key in both directions. The key must outlive its iterators.
//
//   for (auto it = key.Begin(); it != key.End(); ++it) Use(*it);

#include <cstddef>
#include <iterator>
#include <string_view>

namespace sarvik::config {

class Key;

class KeyIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    KeyIterator() = default;
    // Stands on the segment that starts at `position` (clamped to the end of the path).
    KeyIterator(const Key& key, std::size_t position) noexcept;

    std::string_view operator*() const noexcept { return m_segment; }
    KeyIterator& operator++() noexcept;
    KeyIterator operator++(int) noexcept;
    KeyIterator& operator--() noexcept;
    KeyIterator operator--(int) noexcept;

    bool operator==(const KeyIterator& other) const noexcept;

private:
    std::string_view Path() const noexcept;
    std::size_t Position() const noexcept;
    void MoveTo(std::size_t position) noexcept;

    const Key* m_key = nullptr;
    std::string_view m_segment;
};

}  // namespace sarvik::config
