// Two passes: the first numbers the objects from the top one down (a container before what it
// holds, each distinct text once) and keeps each container's references; the second writes the
// objects, with references and offsets as wide as their largest value needs, then the offset
// table and the 32-byte trailer.
#include "platform/plist/BinaryPlistWriter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/cf/Utf8.h"

namespace platform::plist {
namespace {

// Seconds from 1970 to 2001, the binary form's epoch.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// The high four bits of a marker give the kind. From kInteger on, the low four carry a count or a
// size, so 0xA3 is an array of three; false and true are whole markers with nothing after them.
constexpr std::uint8_t kFalse = 0x08;
constexpr std::uint8_t kTrue = 0x09;
constexpr std::uint8_t kInteger = 0x10;
constexpr std::uint8_t kReal = 0x20;
constexpr std::uint8_t kDate = 0x30;
constexpr std::uint8_t kData = 0x40;
constexpr std::uint8_t kAsciiText = 0x50;
constexpr std::uint8_t kUtf16Text = 0x60;
constexpr std::uint8_t kArray = 0xA0;
constexpr std::uint8_t kDictionary = 0xD0;

// The fewest of 1, 2, 4 and 8 bytes that hold `value`.
std::uint8_t WidthOf(std::uint64_t value) {
    if (value <= 0xFF) {
        return 1;
    }
    if (value <= 0xFFFF) {
        return 2;
    }
    return value <= 0xFFFFFFFF ? 4 : 8;
}

// Writes the low `width` bytes of `value`, highest first: 0x1234 at width 2 gives 12 34. Higher
// bytes are dropped, so callers pick a width that holds the value.
void AppendBigEndian(std::string& bytes, std::uint64_t value, std::uint8_t width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((value >> shift) & 0xFF);
    }
}

bool WritableText(std::string_view text) {
    return cf::utf8::Utf16Length(text).has_value();
}

// One object of the table: a text, a scalar value, or a container with its references
// (a dictionary's keys, then its values).
struct Object {
    // A view into the caller's tree, as `value` is a pointer into it, so the tree must stay
    // unchanged until the last object is written. A null `value` marks a text.
    std::string_view text;
    const PropertyValue* value = nullptr;
    std::vector<std::uint64_t> references;
};

// Flattens the tree by a depth-first walk. An object's number is its index in m_objects and later
// its slot in the offset table. After a failed add the table is only partly filled.
class Numbering {
public:
    // The number of the value's object; absent when a text cannot be written.
    std::optional<std::uint64_t> add(const PropertyValue& value) {
        if (const std::string* text = value.text()) {
            return addText(*text);
        }
        // Taken before the children are added, so the root, whatever its kind, gets 0, which the
        // trailer states as the top object.
        const std::uint64_t number = m_objects.size();
        m_objects.push_back({{}, &value, {}});
        std::vector<std::uint64_t> references;
        if (const PropertyArray* array = value.array()) {
            references.reserve(array->size());
            for (const auto& element : *array) {
                const auto reference = add(element);
                if (!reference) {
                    return std::nullopt;
                }
                references.push_back(*reference);
            }
        } else if (const PropertyDictionary* dictionary = value.dictionary()) {
            const auto& entries = dictionary->entries();
            // Keys fill the first half and values the second, though they are numbered in turn:
            // with two entries the keys' numbers go to places 0 and 1, the values' to 2 and 3.
            references.resize(entries.size() * 2);
            for (std::size_t at = 0; at < entries.size(); ++at) {
                const auto key = addText(entries[at].first);
                const auto element = key ? add(entries[at].second) : std::nullopt;
                if (!element) {
                    return std::nullopt;
                }
                references[at] = *key;
                references[entries.size() + at] = *element;
            }
        }
        // Set by index at the end, because the recursive calls push to m_objects and may move its
        // elements; a reference taken before them could dangle.
        m_objects[number].references = std::move(references);
        return number;
    }

    std::vector<Object>& objects() { return m_objects; }

private:
    std::optional<std::uint64_t> addText(std::string_view text) {
        // A text found here passed the check when it was first added. A dictionary whose key and
        // value are both "a" gets one text object and refers to it twice.
        if (const auto known = m_texts.find(text); known != m_texts.end()) {
            return known->second;
        }
        if (!WritableText(text)) {
            return std::nullopt;
        }
        const std::uint64_t number = m_objects.size();
        m_objects.push_back({text, nullptr, {}});
        m_texts.emplace(text, number);
        return number;
    }

    std::vector<Object> m_objects;
    std::unordered_map<std::string_view, std::uint64_t> m_texts;
};

class ObjectWriter {
public:
    ObjectWriter(std::string& bytes, std::uint8_t referenceWidth) : m_bytes(bytes), m_referenceWidth(referenceWidth) {}

    void write(const Object& object) {
        if (object.value == nullptr) {
            writeText(object.text);
            return;
        }
        const PropertyValue& value = *object.value;
        switch (value.kind()) {
            case PropertyValue::Kind::Text:
                writeText(*value.text());
                return;
            case PropertyValue::Kind::Number:
                writeNumber(*value.number());
                return;
            case PropertyValue::Kind::Boolean:
                m_bytes += static_cast<char>(*value.boolean() ? kTrue : kFalse);
                return;
            case PropertyValue::Kind::Data: {
                const PropertyData& data = *value.data();
                writeMarker(kData, data.size());
                m_bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
                return;
            }
            case PropertyValue::Kind::Date:
                // The low bits are the power of two of the length, 3 for eight bytes. A date of
                // 978307200 seconds since 1970 is written as 0.0.
                writeDouble(kDate | 3, value.date()->secondsSince1970 - kSecondsFrom1970To2001);
                return;
            case PropertyValue::Kind::Array:
                writeMarker(kArray, object.references.size());
                writeReferences(object.references);
                return;
            case PropertyValue::Kind::Dictionary:
                writeMarker(kDictionary, object.references.size() / 2);
                writeReferences(object.references);
                return;
        }
    }

private:
    // A kind with its count: in the low four bits when below 15, else as an integer object after it.
    void writeMarker(std::uint8_t kind, std::uint64_t count) {
        // Fifteen in the low bits says that the count follows, so it cannot stand for itself: 14
        // elements give AE, 15 give AF 10 0F.
        if (count < 15) {
            m_bytes += static_cast<char>(kind | count);
            return;
        }
        m_bytes += static_cast<char>(kind | 0x0F);
        writeUnsigned(count);
    }

    void writeUnsigned(std::uint64_t value) {
        const std::uint8_t width = WidthOf(value);
        // The trailing zeros of the width are its power of two, 0 to 3 for 1 to 8 bytes: 300 needs
        // two bytes and becomes 11 01 2C.
        m_bytes += static_cast<char>(kInteger | std::countr_zero(width));
        AppendBigEndian(m_bytes, value, width);
    }

    void writeNumber(const PropertyNumber& number) {
        if (number.isFloat()) {
            writeDouble(kReal | 3, number.asDouble());
        } else if (const auto signedValue = number.int64(); signedValue && *signedValue < 0) {
            // Readers take the shorter forms as unsigned, so a negative number needs all eight
            // bytes: -1 is 13 and then eight times FF.
            m_bytes += static_cast<char>(kInteger | 3);
            AppendBigEndian(m_bytes, static_cast<std::uint64_t>(*signedValue), 8);
        } else if (signedValue) {
            writeUnsigned(static_cast<std::uint64_t>(*signedValue));
        } else {
            // Above the signed range: 16 bytes, the upper eight zero.
            m_bytes += static_cast<char>(kInteger | 4);
            // An eight-byte integer is read as signed, so 2^63 in that form would come back
            // negative.
            AppendBigEndian(m_bytes, 0, 8);
            AppendBigEndian(m_bytes, number.asUInt64(), 8);
        }
    }

    // An eight-byte floating-point value after its marker.
    void writeDouble(std::uint8_t marker, double value) {
        m_bytes += static_cast<char>(marker);
        AppendBigEndian(m_bytes, std::bit_cast<std::uint64_t>(value), 8);
    }

    void writeText(std::string_view text) {
        const bool ascii =
            std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
        if (ascii) {
            writeMarker(kAsciiText, text.size());
            m_bytes.append(text);
            return;
        }
        // The count is in 16-bit units, not bytes or characters, so U+1F600 counts as 2. The
        // dereference relies on addText having turned away texts without a length.
        writeMarker(kUtf16Text, *cf::utf8::Utf16Length(text));
        for (std::size_t at = 0; at < text.size();) {
            const auto lead = static_cast<unsigned char>(text[at]);
            // Decodes without checks, as addText let only UTF-8 through. The mask keeps the lead
            // byte's payload: C3 A9 has length 2, so C3 & 1F is 3, and 3 << 6 | 29 gives E9.
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t point = length == 1 ? lead : lead & (0x7F >> length);
            for (std::size_t next = 1; next < length; ++next) {
                point = point << 6 | (static_cast<unsigned char>(text[at + next]) & 0x3F);
            }
            at += length;
            if (point >= 0x10000) {
                // A surrogate pair carries the 20 bits left after the subtraction: 1F600 becomes
                // F600, whose upper ten bits give D83D and lower ten DE00.
                point -= 0x10000;
                AppendBigEndian(m_bytes, 0xD800 + (point >> 10), 2);
                AppendBigEndian(m_bytes, 0xDC00 + (point & 0x3FF), 2);
            } else {
                AppendBigEndian(m_bytes, point, 2);
            }
        }
    }

    void writeReferences(const std::vector<std::uint64_t>& references) {
        for (const std::uint64_t reference : references) {
            AppendBigEndian(m_bytes, reference, m_referenceWidth);
        }
    }

    std::string& m_bytes;
    const std::uint8_t m_referenceWidth;
};

}  // namespace

std::optional<std::string> writeBinaryPropertyList(const PropertyValue& root) {
    Numbering numbering;
    if (!numbering.add(root)) {
        return std::nullopt;
    }
    const std::vector<Object>& objects = numbering.objects();
    std::string bytes = "bplist00";
    // The highest number sets the width, so 256 objects still fit one byte and 257 take two. A
    // successful add leaves at least one object, so the subtraction cannot wrap.
    const std::uint8_t referenceWidth = WidthOf(objects.size() - 1);
    ObjectWriter writer(bytes, referenceWidth);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects.size());
    for (const Object& object : objects) {
        offsets.push_back(bytes.size());
        writer.write(object);
    }
    const std::uint64_t tableOffset = bytes.size();
    // Each object takes at least its marker byte, so offsets only grow and the last is the
    // largest.
    const std::uint8_t offsetWidth = WidthOf(offsets.back());
    for (const std::uint64_t offset : offsets) {
        AppendBigEndian(bytes, offset, offsetWidth);
    }
    // The trailer: six zero bytes, the two widths, then the object count, the top object's number
    // and the table's offset, eight bytes each. Readers find it from the end of the data, so
    // nothing may follow it.
    bytes.append(6, '\0');
    bytes += static_cast<char>(offsetWidth);
    bytes += static_cast<char>(referenceWidth);
    AppendBigEndian(bytes, objects.size(), 8);
    AppendBigEndian(bytes, 0, 8);
    AppendBigEndian(bytes, tableOffset, 8);
    return bytes;
}

}  // namespace platform::plist
