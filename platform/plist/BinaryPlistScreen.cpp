// A walk over the object table of a binary property list: the 32-byte trailer names the offset
// table, the size of offsets and of object references and the top object; each object starts
// with a marker byte (kind in the high nibble, a count in the low one, or 0xF and an integer
// object holding the count). Arrays and sets list references, dictionaries their key
// references and then their value references. The walk keeps the path from the top object as
// a stack and, for each object done, how many objects it expands to and how deep it nests.
#include "platform/plist/BinaryPlistScreen.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/plist/CFPropertyList.h"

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

// What the walk knows of one object (by its index in the offset table).
struct ObjectFacts {
    enum class State : std::uint8_t { Unseen, OnPath, Done } state = State::Unseen;
    bool keyChecked = false;
    std::uint64_t expanded = 0;  // objects it stands for once references are expanded
    std::size_t height = 0;      // containers on its deepest path down, itself included
};

// A container on the path from the top object, and how far its references have been read.
struct PathStep {
    std::uint64_t index;
    std::size_t contents = 0;
    std::uint64_t keys = 0;        // its first `keys` references are a dictionary's keys
    std::uint64_t references = 0;  // all of its references
    std::uint64_t next = 0;
    std::uint64_t expanded = 1;
    std::size_t height = 0;  // of its deepest child so far
};

}  // namespace

BinaryPlistScreen ScreenBinaryPlist(const std::uint8_t* bytes, std::size_t size) {
    ObjectTable table(bytes, size);
    if (!table.ReadTrailer())
        return BinaryPlistScreen::Readable;
    // Unshared containers expand to at most one object per reference, so one per byte.
    const std::uint64_t limit = 16 * static_cast<std::uint64_t>(size) + 65536;
    std::vector<ObjectFacts> facts(static_cast<std::size_t>(table.ObjectCount()));
    std::vector<PathStep> path;

    // Starts on an object: a leaf is done at once, a container joins the path.
    auto enter = [&](std::uint64_t index) -> std::optional<BinaryPlistScreen> {
        ObjectFacts& object = facts[static_cast<std::size_t>(index)];
        const std::optional<std::size_t> offset = table.ObjectOffset(index);
        const std::uint8_t kind = offset ? table.Kind(*offset) : 0;
        std::uint64_t count = 0;
        PathStep step{index};
        const bool container = offset && (kind == kArray || kind == kSet || kind == kDictionary) &&
                               table.ReadCount(*offset, count, step.contents);
        const std::uint64_t perEntry = kind == kDictionary ? 2 : 1;
        if (!container || count > UINT64_MAX / perEntry || !table.FitsReferences(step.contents, count * perEntry)) {
            object = {ObjectFacts::State::Done, object.keyChecked, 1, 0};  // the parser judges the rest
            return std::nullopt;
        }
        if (path.size() >= static_cast<std::size_t>(kMaxNesting))
            return BinaryPlistScreen::TooDeep;
        step.keys = kind == kDictionary ? count : 0;
        step.references = count * perEntry;
        object.state = ObjectFacts::State::OnPath;
        path.push_back(step);
        return std::nullopt;
    };

    if (table.TopObject() >= table.ObjectCount())
        return BinaryPlistScreen::Readable;
    if (auto verdict = enter(table.TopObject()))
        return *verdict;
    std::uint64_t referencesRead = 0;
    while (!path.empty()) {
        PathStep& step = path.back();
        if (step.next == step.references) {
            ObjectFacts& object = facts[static_cast<std::size_t>(step.index)];
            object.state = ObjectFacts::State::Done;
            object.expanded = step.expanded;
            object.height = step.height + 1;
            path.pop_back();
            if (!path.empty()) {
                path.back().expanded += object.expanded;
                path.back().height = std::max(path.back().height, object.height);
                if (path.back().expanded > limit)
                    return BinaryPlistScreen::TooLarge;
            }
            continue;
        }
        const std::uint64_t position = step.next++;
        // Every reference read adds at least one object to what the top object expands to.
        if (++referencesRead > limit)
            return BinaryPlistScreen::TooLarge;
        const std::uint64_t reference = table.Reference(step.contents, position);
        if (reference >= table.ObjectCount())
            continue;  // the parser refuses it
        ObjectFacts& child = facts[static_cast<std::size_t>(reference)];
        if (position < step.keys) {
            ++step.expanded;
            if (!child.keyChecked) {
                child.keyChecked = true;
                const std::optional<std::size_t> keyOffset = table.ObjectOffset(reference);
                if (keyOffset && table.IsUtf16WithNul(*keyOffset))
                    return BinaryPlistScreen::KeyWithNul;
            }
            continue;
        }
        switch (child.state) {
            case ObjectFacts::State::OnPath:
                return BinaryPlistScreen::Cyclic;
            case ObjectFacts::State::Done:
                if (path.size() + child.height > static_cast<std::size_t>(kMaxNesting))
                    return BinaryPlistScreen::TooDeep;
                step.expanded += child.expanded;
                step.height = std::max(step.height, child.height);
                if (step.expanded > limit)
                    return BinaryPlistScreen::TooLarge;
                break;
            case ObjectFacts::State::Unseen:
                if (auto verdict = enter(reference))
                    return *verdict;
                if (child.state == ObjectFacts::State::Done) {  // a leaf
                    path.back().expanded += 1;
                }
                break;
        }
    }
    return BinaryPlistScreen::Readable;
}

}  // namespace platform::plist
