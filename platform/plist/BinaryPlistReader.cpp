// The 32-byte trailer names the offset table, the widths of offsets and of object references and
// the top object; each object starts with a marker byte (its kind in the high four bits, a count
// in the low four, or 0xF and an integer object holding the count). Arrays and sets list
// references, dictionaries their key references and then their value references. Objects are
// read from the top one down by recursion bounded by kMaxNesting, each made once and kept in its
// slot, so a reference to an object already made retains it.
#include "platform/plist/BinaryPlistReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cf/CFString.h"
#include "platform/cf/Utf8.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFBoolean.h"
#include "platform/plist/CFData.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFKeyedArchiverUID.h"
#include "platform/plist/CFNumber.h"

namespace platform::plist {
namespace {

// Parses a binary property list into either retained model objects or plain property values, with
// one Reader template doing the walk and a builder class deciding what a node is. The two read
// functions clear the caller's reason and run readTop(), which must accept the trailer before it
// sizes the slots and descends. From there object() looks up an offset, make() picks a form by
// marker, and container() calls object() again for its children. The slots are shared by the whole
// descent and mark what is on the current path, while costs travel back up through reference
// parameters. A failure at one level ends the entire read.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// What a value stands for when copied out, beyond its texts' and data's bytes.
constexpr std::uint64_t kScalarCost = 8;

// Makes the objects of the model: each object is made once and shared by every reference.
class ObjectBuilder {
public:
    // Reader tests this at compile time: true makes object() record a finished object and answer
    // later references from its slot.
    static constexpr bool kShares = true;

    // unique_ptr skips its deleter for a null pointer, so a default-constructed Node never reaches
    // CFRelease.
    struct Release {
        void operator()(const void* ref) const { CFRelease(ref); }
    };
    using Node = std::unique_ptr<const void, Release>;

    // A Node releases once when destroyed, so an object handed out again needs a retain of its own
    // to balance that.
    static Node share(CFTypeRef made) { return Node(CFRetain(made)); }
    static CFTypeRef keep(const Node& node) { return node.get(); }

    static Node boolean(bool value) { return Node(CFBooleanCreate(value)); }
    static Node integer(std::int64_t value) {
        return Node(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value));
    }
    // Kept apart from integer() because values from 2^63 up do not fit the signed 64-bit type used
    // there.
    static Node unsignedInteger(std::uint64_t value) { return Node(cf::Object::Create<cf::Number>(value)); }
    static Node real(double value) { return Node(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value)); }
    static Node date(double since2001) { return Node(CFDateCreate(kCFAllocatorDefault, since2001)); }
    static Node uid(std::uint64_t value) { return Node(cf::Object::Create<cf::KeyedArchiverUID>(value)); }
    static Node data(const std::uint8_t* bytes, std::size_t length) {
        return Node(CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(length)));
    }
    // The text is UTF-8 but its length is given in UTF-16 units, and the two differ: a surrogate
    // pair is 2 units and 4 bytes.
    static Node text(std::string utf8, std::size_t utf16Units) {
        return Node(cf::Object::Create<cf::String>(std::move(utf8), static_cast<CFIndex>(utf16Units)));
    }
    static bool isText(const Node& node) { return CFGetTypeID(node.get()) == CFStringGetTypeID(); }

    static Node array(std::vector<Node>& elements) {
        const std::vector<CFTypeRef> refs = Refs(elements);
        return Node(CFArrayCreate(kCFAllocatorDefault, refs.data(), static_cast<CFIndex>(refs.size())));
    }
    // Pairs keys and values by position and uses the key count for both, so the two vectors must
    // be equally long; container() fills them that way.
    static Node dictionary(std::vector<Node>& keys, std::vector<Node>& values) {
        const std::vector<CFTypeRef> keyRefs = Refs(keys);
        const std::vector<CFTypeRef> valueRefs = Refs(values);
        return Node(CFDictionaryCreate(kCFAllocatorDefault, keyRefs.data(), valueRefs.data(),
                                       static_cast<CFIndex>(keyRefs.size())));
    }

private:
    // The pointers are borrowed, in the order of the nodes, and are good only while those nodes
    // live.
    static std::vector<CFTypeRef> Refs(const std::vector<Node>& nodes) {
        std::vector<CFTypeRef> refs;
        refs.reserve(nodes.size());
        for (const Node& node : nodes) {
            refs.push_back(node.get());
        }
        return refs;
    }
};

// Makes property values, copied out at every reference: the model has no sharing.
class ValueBuilder {
public:
    // False makes object() read the target afresh at each reference, so a repeated container is
    // walked again and its cost limits how far that goes.
    static constexpr bool kShares = false;
    using Node = PropertyValue;

    static Node share(std::monostate) { return {}; }
    static std::monostate keep(const Node&) { return {}; }

    static Node boolean(bool value) { return PropertyValue(value); }
    static Node integer(std::int64_t value) { return PropertyValue::integer(value); }
    static Node unsignedInteger(std::uint64_t value) { return PropertyValue(PropertyNumber::fromUInt64(value)); }
    static Node real(double value) { return PropertyValue::real(value); }
    // The file counts seconds from the start of 2001, and this shifts them to the 1970 epoch: a
    // stored 0 becomes 978307200.
    static Node date(double since2001) {
        return PropertyValue(PropertyDate{since2001 + kCFAbsoluteTimeIntervalSince1970});
    }
    static Node uid(std::uint64_t value) { return unsignedInteger(value); }
    static Node data(const std::uint8_t* bytes, std::size_t length) {
        return PropertyValue(PropertyData(bytes, bytes + length));
    }
    static Node text(std::string utf8, std::size_t) { return PropertyValue(std::move(utf8)); }
    // A non-null text() is also what lets dictionary() dereference its keys.
    static bool isText(const Node& node) { return node.text() != nullptr; }

    static Node array(std::vector<Node>& elements) { return PropertyValue(std::move(elements)); }
    // Relies on container() having refused keys that are not texts. Entries are set in file order,
    // so a repeated key reaches set() twice, the later value second.
    static Node dictionary(std::vector<Node>& keys, std::vector<Node>& values) {
        PropertyDictionary entries;
        entries.reserve(keys.size());
        for (std::size_t at = 0; at < keys.size(); ++at) {
            entries.set(*keys[at].text(), std::move(values[at]));
        }
        return PropertyValue(std::move(entries));
    }
};

// Serves a single document: the bytes and the reason string are borrowed and must outlive the
// Reader, and the slots carry state from one object to the next.
template <typename Builder>
class Reader {
public:
    // The floor of 1,048,576 governs documents up to 65,536 bytes; one of 100,000 bytes gets a
    // bound of 1,600,000.
    Reader(const std::uint8_t* bytes, std::size_t size, std::string& reason)
        : m_bytes(bytes),
          m_size(size),
          m_reason(reason),
          m_bound(std::max(kMinExpansionBound, kMaxExpansionPerByte * static_cast<std::uint64_t>(size))) {}
    using Node = typename Builder::Node;

    std::optional<Node> readTop() {
        if (!readTrailer()) {
            return std::nullopt;
        }
        // The trailer check has limited the count to what the table can hold, so there is at most
        // one slot per byte of input. The vector must not be resized after this, because object()
        // holds a reference to its slot while it recurses.
        m_slots.resize(static_cast<std::size_t>(m_objectCount));
        Node top;
        // The total is not compared here: containers check it as they add up children, and a lone
        // text or data object stays within a small multiple of its own bytes.
        std::uint64_t cost = 0;
        if (!object(m_topObject, 0, top, cost)) {
            return std::nullopt;
        }
        return top;
    }

private:
    // OnPath means the object is still being read further up the call stack. Done occurs only with
    // a sharing builder; otherwise a finished object returns to Unseen.
    enum class State : std::uint8_t { Unseen, OnPath, Done };
    // An object made once, kept while the document is read when the builder shares.
    struct Slot {
        // The type follows the builder's keep(): an object pointer for ObjectBuilder, an empty
        // monostate for ValueBuilder.
        decltype(Builder::keep(std::declval<const Node&>())) made{};
        // Lets a later reference add the full expansion without descending again: an array costing
        // 100 that is referred to three times adds 300.
        std::uint64_t cost = 0;
        State state = State::Unseen;
    };

    // The first reason wins, so a precise one from fits() survives the general one a caller adds
    // while unwinding. Returning false lets bool methods fail in one statement.
    bool fail(const char* reason) {
        if (m_reason.empty()) {
            m_reason = reason;
        }
        return false;
    }

    // Does no bounds check, so callers must have shown that `width` bytes exist at `at`. Widths
    // above 8 would push the leading bytes out of the result. Bytes 01 2C with width 2 give
    // 0x012C, which is 300.
    std::uint64_t bigEndian(std::size_t at, unsigned width) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value = (value << 8) | m_bytes[at + i];
        }
        return value;
    }

    bool readTrailer() {
        // Must come first: with fewer bytes than a trailer the subtraction below would wrap
        // around.
        if (m_size < kHeaderSize + kTrailerSize) {
            return fail("the binary property list is cut short");
        }
        const std::size_t trailer = m_size - kTrailerSize;
        m_offsetWidth = m_bytes[trailer + 6];
        m_referenceWidth = m_bytes[trailer + 7];
        m_objectCount = bigEndian(trailer + 8, 8);
        m_topObject = bigEndian(trailer + 16, 8);
        m_tableOffset = bigEndian(trailer + 24, 8);
        // A zero width would divide by zero below and in fits(), and a width above 8 does not fit
        // the 64-bit result of bigEndian().
        if (m_offsetWidth == 0 || m_offsetWidth > 8 || m_referenceWidth == 0 || m_referenceWidth > 8) {
            return fail("the binary property list's trailer is malformed");
        }
        // The order matters: the table must start at or before the trailer for the subtraction to
        // hold, and dividing avoids a product that a huge count could overflow. With the trailer
        // at 100, the table at 90 and 2-byte offsets, at most 5 objects are accepted. An empty
        // table fails too, since no top index is below zero.
        if (m_tableOffset < kHeaderSize || m_tableOffset > trailer ||
            m_objectCount > (trailer - m_tableOffset) / m_offsetWidth || m_topObject >= m_objectCount) {
            return fail("the binary property list's offset table lies outside it");
        }
        return true;
    }

    // The count of the object at `offset` (from its marker, or the integer after it) and where
    // its contents start.
    bool count(std::size_t offset, std::uint64_t& count, std::size_t& contents) {
        const std::uint8_t low = m_bytes[offset] & 0x0F;
        // Counts up to 14 sit in the marker itself. For the bytes 5F 10 14 the marker says 0xF,
        // 0x10 announces a one-byte integer, the count is 0x14 = 20, and the contents start 3
        // bytes after the marker.
        if (low != 0x0F) {
            count = low;
            contents = offset + 1;
            return true;
        }
        if (offset + 1 >= m_size || (m_bytes[offset + 1] >> 4) != 0x1 || (m_bytes[offset + 1] & 0x0F) > 3) {
            return fail("an object's count is malformed");
        }
        const unsigned width = 1u << (m_bytes[offset + 1] & 0x0F);
        // This only keeps the read inside the buffer; callers pass the result to fits(), which
        // rejects contents that run into the offset table.
        if (offset + 2 + width > m_size) {
            return fail("an object's count is cut short");
        }
        count = bigEndian(offset + 2, width);
        contents = offset + 2 + width;
        return true;
    }

    // Whether `units` items of `width` bytes from `contents` lie within the objects.
    bool fits(std::size_t contents, std::uint64_t units, std::uint64_t width) {
        // Comparing first keeps the subtraction from wrapping, and dividing keeps a huge `units`
        // from overflowing. With the table at 100 and contents at 90, one 8-byte item fits and two
        // do not.
        if (contents > m_tableOffset || units > (m_tableOffset - contents) / width) {
            return fail("an object runs past the end of the objects");
        }
        return true;
    }

    bool addCost(std::uint64_t& total, std::uint64_t cost) {
        // The sum cannot wrap: the running total and a child container's cost have each passed
        // this bound already, and a leaf costs little more than its bytes.
        total += cost;
        if (total > m_bound) {
            m_reason = "the binary property list expands to more than " + std::to_string(m_bound) +
                       " bytes once its shared objects are copied out (it is " + std::to_string(m_size) +
                       " bytes long)";
            return false;
        }
        return true;
    }

    // Object `index` into `out` with what it expands to; false when the document cannot be read.
    bool object(std::uint64_t index, int depth, Node& out, std::uint64_t& cost) {
        // The index is not checked here; readTrailer() vouches for the top object and container()
        // for each reference.
        Slot& slot = m_slots[static_cast<std::size_t>(index)];
        if constexpr (Builder::kShares) {
            if (slot.state == State::Done) {
                out = Builder::share(slot.made);
                cost = slot.cost;
                return true;
            }
        }
        // If object 0 lists object 1 and object 1 lists object 0, the second arrival at 0 finds it
        // OnPath and stops the recursion.
        if (slot.state == State::OnPath) {
            return fail("a container of the binary property list holds itself");
        }
        const std::uint64_t offset =
            bigEndian(static_cast<std::size_t>(m_tableOffset + index * m_offsetWidth), m_offsetWidth);
        // Guarantees that the marker byte make() reads lies after the header and before the table.
        if (offset < kHeaderSize || offset >= m_tableOffset) {
            return fail("an object's offset lies outside the objects");
        }
        // Set before make(), because the recursion that must notice a cycle happens inside it.
        slot.state = State::OnPath;
        // The default for numbers, dates and UIDs; booleans, texts, data and containers overwrite
        // it in make() or below.
        cost = kScalarCost;
        std::optional<Node> made = make(static_cast<std::size_t>(offset), depth, cost);
        if (!made) {
            return false;
        }
        out = std::move(*made);
        // Without sharing the slot must go back to Unseen, or a second reference from a sibling
        // would be mistaken for a cycle.
        slot.state = Builder::kShares ? State::Done : State::Unseen;
        if constexpr (Builder::kShares) {
            slot.made = Builder::keep(out);
            slot.cost = cost;
        }
        return true;
    }

    std::optional<Node> make(std::size_t offset, int depth, std::uint64_t& cost) {
        const std::uint8_t marker = m_bytes[offset];
        const std::uint8_t low = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) {
                    cost = 1;
                    return Builder::boolean(marker == 0x09);
                }
                fail("the binary property list holds a null or fill object");
                return std::nullopt;
            case 0x1:
                return integer(offset, low);
            case 0x2:
                // The low bits are a power of two: 2 means a 4-byte float, 3 an 8-byte double. If
                // fits() fails, its reason is the one kept.
                if ((low == 2 || low == 3) && fits(offset + 1, 1, 1u << low)) {
                    double value = 0;
                    if (low == 2) {
                        // bit_cast needs equal sizes, hence the narrowing to 32 bits first.
                        // 0x3FC00000 gives 1.5, and widening to double is exact.
                        value = std::bit_cast<float>(static_cast<std::uint32_t>(bigEndian(offset + 1, 4)));
                    } else {
                        value = std::bit_cast<double>(bigEndian(offset + 1, 8));
                    }
                    return Builder::real(value);
                }
                fail("a real of the binary property list is malformed");
                return std::nullopt;
            case 0x3:
                if (low == 3 && fits(offset + 1, 1, 8)) {
                    return Builder::date(std::bit_cast<double>(bigEndian(offset + 1, 8)));
                }
                fail("a date of the binary property list is malformed");
                return std::nullopt;
            case 0x4:
            case 0x5:
            case 0x6:
                return bytesObject(offset, marker >> 4, cost);
            case 0x8: {
                // Here the low bits hold the width minus one, not a power of two: 0x80 has one
                // byte, 0x87 eight.
                const unsigned width = low + 1u;
                if (width > 8) {
                    fail("an archiver UID of the binary property list is wider than 64 bits");
                    return std::nullopt;
                }
                if (!fits(offset + 1, 1, width)) {
                    return std::nullopt;
                }
                return Builder::uid(bigEndian(offset + 1, width));
            }
            // The first three kinds come out as arrays in file order with repeated elements kept;
            // only 0xD pairs keys with values.
            case 0xA:
            case 0xB:
            case 0xC:
            case 0xD:
                return container(offset, depth, marker >> 4 == 0xD, cost);
            default:
                fail("the binary property list holds an object of an unknown kind");
                return std::nullopt;
        }
    }

    std::optional<Node> integer(std::size_t offset, unsigned low) {
        // The low bits are again an exponent, so 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
        if (low > 4) {
            fail("an integer of the binary property list is malformed");
            return std::nullopt;
        }
        const unsigned width = 1u << low;
        if (!fits(offset + 1, 1, width)) {
            return std::nullopt;
        }
        if (width < 8) {  // narrower widths are unsigned
            // No sign extension: a one-byte 0xFF reads as 255.
            return Builder::integer(static_cast<std::int64_t>(bigEndian(offset + 1, width)));
        }
        // Eight bytes are two's complement, so all bits set reads as -1.
        if (width == 8) {
            return Builder::integer(static_cast<std::int64_t>(bigEndian(offset + 1, 8)));
        }
        // 128 bits, two's complement: what 64 bits hold, unsigned or negative.
        const std::uint64_t high = bigEndian(offset + 1, 8);
        const std::uint64_t lowHalf = bigEndian(offset + 9, 8);
        // An upper half of zero leaves an unsigned 64-bit value, which is how 2^63 and above can
        // be represented.
        if (high == 0) {
            return Builder::unsignedInteger(lowHalf);
        }
        // Upper bits all set are a plain sign extension only if the lower half is negative too.
        // With 0x7FFFFFFFFFFFFFFF below, the value would be -2^63 - 1, one too small for 64 bits.
        if (high == std::numeric_limits<std::uint64_t>::max() && (lowHalf >> 63) != 0) {
            return Builder::integer(static_cast<std::int64_t>(lowHalf));
        }
        fail("an integer of the binary property list lies beyond 64 bits");
        return std::nullopt;
    }

    std::optional<Node> bytesObject(std::size_t offset, unsigned kind, std::uint64_t& cost) {
        std::uint64_t units = 0;
        std::size_t contents = 0;
        const unsigned width = kind == 0x6 ? 2 : 1;
        if (!count(offset, units, contents) || !fits(contents, units, width)) {
            return std::nullopt;
        }
        const auto* start = m_bytes + contents;
        const auto length = static_cast<std::size_t>(units);
        if (kind == 0x4) {
            // The minimum of 1 keeps empty data from being free, so many references to it still
            // count towards the bound.
            cost = std::max<std::uint64_t>(1, length);
            return Builder::data(start, length);
        }
        std::string text;
        if (kind == 0x5) {
            const std::string_view bytes(reinterpret_cast<const char*>(start), length);
            // ASCII bytes are already valid UTF-8 and are copied as they are; others need
            // converting, as Latin-1 0xE9 becomes the two bytes C3 A9.
            const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
            text = ascii ? std::string(bytes) : cf::utf8::FromLatin1(bytes);
        } else {
            // Three bytes per unit is the worst case, since a surrogate pair needs 4 bytes for its
            // 2 units.
            text.reserve(length * 3);
            for (std::size_t at = 0; at < length; ++at) {
                char32_t unit = static_cast<char32_t>(start[2 * at] << 8 | start[2 * at + 1]);
                // The check on `at + 1` keeps a high surrogate at the very end from reading a unit
                // past the text.
                if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < length) {
                    const char32_t next = static_cast<char32_t>(start[2 * at + 2] << 8 | start[2 * at + 3]);
                    if (next >= 0xDC00 && next < 0xE000) {
                        // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600. The extra step of `at` then skips the low half.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                        ++at;
                    }
                }
                // A lone surrogate has no UTF-8 form.
                cf::utf8::AppendCodePoint(text, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
            }
        }
        // Measured before the text is moved away. The builder still gets the unit count, which
        // holds after replacement because U+FFFD is one unit like the surrogate it replaces.
        cost = std::max<std::uint64_t>(1, text.size());
        return Builder::text(std::move(text), length);
    }

    std::optional<Node> container(std::size_t offset, int depth, bool dictionary, std::uint64_t& cost) {
        // The top object has depth 0, so kMaxNesting containers may lie on one path of recursion,
        // with leaves below the last one still read.
        if (depth >= kMaxNesting) {
            fail("the binary property list nests deeper than 512 containers");
            return std::nullopt;
        }
        std::uint64_t entries = 0;
        std::size_t contents = 0;
        const std::uint64_t perEntry = dictionary ? 2 : 1;
        if (!count(offset, entries, contents) || entries > std::numeric_limits<std::uint64_t>::max() / 2 ||
            !fits(contents, entries * perEntry, m_referenceWidth)) {
            return std::nullopt;
        }
        const auto size = static_cast<std::size_t>(entries);
        std::vector<Node> keys;
        std::vector<Node> values;
        // The size has been checked against the bytes present, so a forged count cannot ask for an
        // arbitrary reservation.
        keys.reserve(dictionary ? size : 0);
        values.reserve(size);
        // Replaces the scalar default set by object(): an array of two numbers costs 1 + 8 + 8 =
        // 17.
        cost = 1;
        // For a dictionary of 3 entries, positions 0 to 2 are keys and 3 to 5 their values, so the
        // key at 1 belongs to the value at 4.
        for (std::size_t at = 0; at < size * perEntry; ++at) {
            const std::uint64_t reference = bigEndian(contents + at * m_referenceWidth, m_referenceWidth);
            // Must precede object(), which uses the index on the slots unchecked.
            if (reference >= m_objectCount) {
                fail("a reference of the binary property list names no object");
                return std::nullopt;
            }
            const bool isKey = dictionary && at < size;
            Node& child = (isKey ? keys : values).emplace_back();
            std::uint64_t childCost = 0;
            // object() fills childCost before it is added, and the bound is tested after each
            // child, so an expansion that grows too large stops without reading the remaining
            // siblings.
            if (!object(reference, depth + 1, child, childCost) || !addCost(cost, childCost)) {
                return std::nullopt;
            }
            // Tested only after object() succeeds, because until then the child is an empty node.
            // A container used as a key is therefore read in full before it is refused.
            if (isKey && !Builder::isText(child)) {
                fail("a dictionary key of the binary property list is not a text");
                return std::nullopt;
            }
        }
        return dictionary ? Builder::dictionary(keys, values) : Builder::array(values);
    }

    const std::uint8_t* m_bytes;
    const std::size_t m_size;
    std::string& m_reason;
    const std::uint64_t m_bound;
    unsigned m_offsetWidth = 0;
    unsigned m_referenceWidth = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_topObject = 0;
    // Doubles as the end of the object area: object() and fits() both measure against it.
    std::uint64_t m_tableOffset = 0;
    std::vector<Slot> m_slots;
};

}  // namespace

bool IsBinaryPlist(const std::uint8_t* bytes, std::size_t size) {
    // The size test guards the comparison. Only seven bytes are compared, so the eighth may be
    // anything. The read functions do not repeat this test.
    return size >= kHeaderSize && std::memcmp(bytes, "bplist0", 7) == 0;
}

CFPropertyListRef ReadBinaryPlist(const std::uint8_t* bytes, std::size_t size, std::string& reason) {
    reason.clear();
    Reader<ObjectBuilder> reader(bytes, size, reason);
    auto top = reader.readTop();
    // release() gives up the node without a CFRelease, so the reference it held passes to the
    // caller.
    return top ? top->release() : nullptr;
}

std::optional<PropertyValue> ReadBinaryPlistValue(const std::uint8_t* bytes, std::size_t size, std::string& reason) {
    reason.clear();
    // With this builder the slots serve only to detect cycles, and nothing is reused between
    // references.
    Reader<ValueBuilder> reader(bytes, size, reason);
    return reader.readTop();
}

}  // namespace platform::plist
