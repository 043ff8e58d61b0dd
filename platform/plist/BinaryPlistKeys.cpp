// A walk over the object table of a binary property list: the 32-byte trailer names the offset
// table, the size of offsets and of object references and the top object; each object starts
// with a marker byte (kind in the high nibble, a count in the low one, or 0xF and an integer
// object holding the count). Arrays and sets list references, dictionaries their key
// references and then their value references.
#include "platform/plist/BinaryPlistKeys.h"

#include <optional>
#include <vector>

namespace platform::plist {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
constexpr std::uint8_t kUtf16String = 0x6;
constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kSet = 0xC;
constexpr std::uint8_t kDictionary = 0xD;

class ObjectTable {
public:
    ObjectTable(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

    bool ReadTrailer() {
        if (m_size < kHeaderSize + kTrailerSize)
            return false;
        const std::size_t trailer = m_size - kTrailerSize;
        m_offsetSize = m_bytes[trailer + 6];
        m_refSize = m_bytes[trailer + 7];
        m_objectCount = BigEndian(trailer + 8, 8);
        m_topObject = BigEndian(trailer + 16, 8);
        m_tableOffset = BigEndian(trailer + 24, 8);
        if (m_offsetSize == 0 || m_offsetSize > 8 || m_refSize == 0 || m_refSize > 8)
            return false;
        // The table must lie within the bytes before the trailer (no overflow on the way).
        return m_tableOffset <= trailer && m_objectCount <= (trailer - m_tableOffset) / m_offsetSize;
    }

    std::uint64_t ObjectCount() const { return m_objectCount; }
    std::uint64_t TopObject() const { return m_topObject; }

    // Where object `index` starts, when that lies within the bytes.
    std::optional<std::size_t> ObjectOffset(std::uint64_t index) const {
        if (index >= m_objectCount)
            return std::nullopt;
        const std::uint64_t offset =
            BigEndian(static_cast<std::size_t>(m_tableOffset + index * m_offsetSize), m_offsetSize);
        if (offset >= m_size)
            return std::nullopt;
        return static_cast<std::size_t>(offset);
    }

    std::uint8_t Kind(std::size_t offset) const { return m_bytes[offset] >> 4; }

    // The count of the object at `offset` and where its contents start.
    bool ReadCount(std::size_t offset, std::uint64_t& count, std::size_t& contents) const {
        const std::uint8_t low = m_bytes[offset] & 0x0F;
        if (low != 0x0F) {
            count = low;
            contents = offset + 1;
            return true;
        }
        // An integer object: marker 0x1n, then 2^n big-endian bytes.
        if (offset + 1 >= m_size || (m_bytes[offset + 1] >> 4) != 0x1)
            return false;
        const unsigned width = 1u << (m_bytes[offset + 1] & 0x0F);
        if (width > 8 || offset + 2 + width > m_size)
            return false;
        count = BigEndian(offset + 2, width);
        contents = offset + 2 + width;
        return true;
    }

    // The `count` references starting at `contents`, when they all lie within the bytes.
    bool FitsReferences(std::size_t contents, std::uint64_t count) const {
        return contents <= m_size && count <= (m_size - contents) / m_refSize;
    }

    std::uint64_t Reference(std::size_t contents, std::uint64_t position) const {
        return BigEndian(static_cast<std::size_t>(contents + position * m_refSize), m_refSize);
    }

    bool IsUtf16WithNul(std::size_t offset) const {
        std::uint64_t units = 0;
        std::size_t contents = 0;
        if (Kind(offset) != kUtf16String || !ReadCount(offset, units, contents))
            return false;
        if (contents > m_size || units > (m_size - contents) / 2)
            return false;
        for (std::uint64_t unit = 0; unit < units; ++unit) {
            const std::size_t at = contents + static_cast<std::size_t>(unit) * 2;
            if (m_bytes[at] == 0 && m_bytes[at + 1] == 0)
                return true;
        }
        return false;
    }

private:
    std::uint64_t BigEndian(std::size_t at, unsigned width) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | m_bytes[at + i];
        return value;
    }

    const std::uint8_t* m_bytes;
    std::size_t m_size;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_topObject = 0;
    std::uint64_t m_tableOffset = 0;
};

}  // namespace

bool BinaryPlistHasKeyWithNul(const std::uint8_t* bytes, std::size_t size) {
    ObjectTable table(bytes, size);
    if (!table.ReadTrailer())
        return false;
    // Offsets, not indexes, are marked: several indexes may name one object.
    std::vector<bool> visited(size, false);
    std::vector<bool> keyChecked(size, false);
    std::vector<std::uint64_t> pending{table.TopObject()};
    while (!pending.empty()) {
        const std::uint64_t index = pending.back();
        pending.pop_back();
        const std::optional<std::size_t> offset = table.ObjectOffset(index);
        if (!offset || visited[*offset])
            continue;
        visited[*offset] = true;
        const std::uint8_t kind = table.Kind(*offset);
        if (kind != kArray && kind != kSet && kind != kDictionary)
            continue;
        std::uint64_t count = 0;
        std::size_t contents = 0;
        const std::uint64_t references = kind == kDictionary ? 2 : 1;
        if (!table.ReadCount(*offset, count, contents) || count > UINT64_MAX / references ||
            !table.FitsReferences(contents, count * references))
            continue;
        for (std::uint64_t i = 0; i < count * references; ++i) {
            const std::uint64_t reference = table.Reference(contents, i);
            const bool isKey = kind == kDictionary && i < count;
            if (!isKey) {
                pending.push_back(reference);
                continue;
            }
            const std::optional<std::size_t> keyOffset = table.ObjectOffset(reference);
            if (!keyOffset || keyChecked[*keyOffset])
                continue;
            keyChecked[*keyOffset] = true;
            if (table.IsUtf16WithNul(*keyOffset))
                return true;
        }
    }
    return false;
}

}  // namespace platform::plist
