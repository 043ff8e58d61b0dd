// Generated documents through our readers and writers both ways, and against libplist as an
// independent peer: what we write it reads, and what it writes we read. The peer keeps integers
// as 64-bit patterns without their sign, dates as whole seconds in 32 bits and texts as C
// strings, so documents made for it stay within that and integers are compared by pattern. The
// value model counts dates from 1970, so the dates made here are those that count holds exactly;
// the object model's own dates are checked bit for bit in CFPropertyListTest.
#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "platform/plist/PlistDate.h"
#include "platform/plist/PropertyListCodec.h"

namespace platform::plist {
namespace {

// Property list dates count from 2001-01-01. The 31 years from 1970 hold 8 leap days, which makes
// 11323 days of 86400 seconds. The generator and FromPeer add this number to reach PropertyDate's
// count, and ToPeer takes it off again.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// plist_free releases a node with everything below it, so an OwnedNode may hold a root but not a
// child that already belongs to an array or dictionary.
struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using OwnedNode = std::unique_ptr<void, NodeFree>;

// Where a generated document has to survive. Binary and Xml are our own two forms. Peer is for
// documents that pass through libplist in both forms, so it is the narrowest for texts, reals and
// dates.
enum class Target { Binary, Xml, Peer };

// Values as a user's lists hold them, with the edges of every kind.
class Generator {
public:
    // A fixed seed makes a failing document come back on the next run. Adding or removing a draw
    // anywhere shifts the documents that follow it.
    Generator(Target target, std::uint64_t seed) : m_target(target), m_random(seed) {}

    // Draws one value and fills a container by recursion. The two container cases, 6 and 7, can
    // come up at depths 0 to 2 only, so the recursion ends at depth 3 with a plain value. The root
    // may be a plain value as well.
    PropertyValue value(int depth) {
        switch (pick(depth < 3 ? 8 : 6)) {
            case 0:
                return PropertyValue(text());
            case 1:
                return PropertyValue(integer());
            case 2:
                return PropertyValue::real(real());
            case 3:
                return PropertyValue(date());
            case 4:
                return PropertyValue(data());
            case 5:
                return PropertyValue(pick(2) == 1);
            case 6: {
                PropertyArray array;
                // The count runs from 0 to 5, so empty containers come up too.
                for (std::size_t count = pick(6); count > 0; --count) {
                    array.push_back(value(depth + 1));
                }
                return PropertyValue(std::move(array));
            }
            default: {
                PropertyDictionary dictionary;
                for (std::size_t count = pick(6); count > 0; --count) {
                    dictionary.set(text(), value(depth + 1));
                }
                return PropertyValue(std::move(dictionary));
            }
        }
    }

private:
    // Gives 0 to choices - 1; choices must not be zero.
    std::size_t pick(std::size_t choices) { return static_cast<std::size_t>(m_random() % choices); }

    // Picks a base text, adds NULs where the target can hold them, replaces what the target cannot
    // hold, and appends a number last. The replacements have to follow the NUL steps, or a NUL
    // could get past them.
    std::string text() {
        // Four-byte UTF-8 sequences need surrogate pairs in the UTF-16 that binary lists use for
        // text beyond ASCII. The markup characters and "]]>" need escaping in XML.
        static const std::string kTexts[] = {
            "",
            "CFBundleVersion",
            "caf\xc3\xa9",
            "\xf0\x9f\x98\x80 astral \xf0\x90\x8d\x88",
            "\xe4\xb8\xad\xe6\x96\x87",
            "<&>]]>\"'",
            "tab\tline\nend",
            "ctl\x01\x1f\x7f",
            "cr\r\nlf",
            "\xef\xbf\xbe\xef\xbf\xbf",
        };
        std::string text = kTexts[pick(std::size(kTexts))];
        // The explicit length 2 keeps the NUL and the x after it; built from the bare literal the
        // string would end before the NUL.
        if (m_target == Target::Binary && pick(4) == 0) {
            text += std::string("\0x", 2);
        }
        if (m_target != Target::Peer && pick(5) == 0) {
            text = std::string("\0", 1) + text;
        }
        if (m_target != Target::Binary && text.find('\0') != std::string::npos) {
            text = "no nul";  // the XML form holds no U+0000, and the peer takes C strings
        }
        if (m_target == Target::Peer && text.find('\r') != std::string::npos) {
            text = "no cr";  // the peer writes it raw, and XML reads a raw one as a line feed
        }
        // Two draws of one base text still differ unless their numbers match, which keeps most
        // keys of a dictionary apart. The digits cannot bring back a character replaced above.
        return text + std::to_string(pick(100));
    }

    // One third edges, one third small negatives, one third the lowest value or a random 64-bit
    // pattern.
    PropertyNumber integer() {
        // The values sit on both sides of the 1, 2, 4 and 8 byte widths. The last two are beyond a
        // signed 64-bit integer, hence fromUInt64.
        static const std::uint64_t kEdges[] = {0,
                                               1,
                                               255,
                                               256,
                                               65535,
                                               65536,
                                               0xFFFFFFFFull,
                                               0x100000000ull,
                                               0x7FFFFFFFFFFFFFFFull,
                                               0x8000000000000000ull,
                                               0xFFFFFFFFFFFFFFFFull};
        switch (pick(3)) {
            case 0:
                return PropertyNumber::fromUInt64(kEdges[pick(std::size(kEdges))]);
            case 1:
                // Gives -1 to -1000. The cast comes before the minus because pick() returns an
                // unsigned number, whose negation would wrap.
                return PropertyNumber::fromInt64(-static_cast<std::int64_t>(pick(1000)) - 1);
            default:
                return PropertyNumber::fromInt64(pick(2) == 0 ? std::numeric_limits<std::int64_t>::min()
                                                              : static_cast<std::int64_t>(m_random()));
        }
    }

    // NaN and the infinities go to our own forms only. For the round trip to pass, sameAs has to
    // count a NaN as the same as the NaN read back.
    double real() {
        static const double kEdges[] = {0.0, -0.0, 0.1, 2.5, -1e300, 1e-300, 5e-324, 1.7976931348623157e308};
        if (m_target != Target::Peer && pick(6) == 0) {
            static const double kNames[] = {std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity()};
            return kNames[pick(3)];
        }
        // Shifting by 11 leaves 53 bits, as many as a double's significand holds, so the
        // conversion is exact. ldexp then moves 20 of them behind the binary point, giving values
        // below 2^33.
        const double real =
            pick(2) == 0 ? kEdges[pick(std::size(kEdges))] : std::ldexp(static_cast<double>(m_random() >> 11), -20);
        // -0.0 == 0 is true, so this turns both zeros into the positive one.
        return m_target == Target::Peer && real == 0 ? 0.0 : real;  // the peer writes -0.0 in XML as 0.0
    }

    PropertyDate date() {
        double since2001 = 0;
        if (m_target == Target::Peer) {
            // Any 32-bit count of whole seconds, about 68 years to either side of 2001.
            since2001 = static_cast<double>(static_cast<std::int32_t>(m_random()));
        } else {
            // 0001-01-01, 9999-12-31 23:59:59, 4001-01-01, past both ends of 32 bits, before 2001
            // with a fraction, and the text form's bounds.
            static const double kEdges[] = {-63113904000.0, 252423993599.0,       63113904000.0,
                                            2147483648.0,   -2147483649.0,        -0.5,
                                            0.25,           kMaxPlistDateSeconds, -kMaxPlistDateSeconds};
            // The shift leaves a signed number of 50 bits, and ldexp makes it a multiple of 1/1024
            // second below 2^39 or so. Adding the 978307200 seconds to 1970 still fits a double's
            // 53 bits, so no fraction is rounded away.
            since2001 = pick(2) == 0
                            ? kEdges[pick(std::size(kEdges))]
                            : std::ldexp(static_cast<double>(static_cast<std::int64_t>(m_random()) >> 14), -10);
            // Drawn for the binary form alone, which stores a date as a raw double. At 1e300 the
            // shift to 1970 is far below the last digit, so the value stays as it is in both
            // directions.
            if (m_target == Target::Binary && pick(8) == 0) {
                static const double kBeyond[] = {1e300, -1.7976931348623157e308,
                                                 std::numeric_limits<double>::quiet_NaN(),
                                                 -std::numeric_limits<double>::infinity()};
                since2001 = kBeyond[pick(std::size(kBeyond))];
            }
        }
        return PropertyDate{since2001 + kSecondsFrom1970To2001};
    }

    PropertyData data() {
        // 0 to 39 bytes, which crosses 15, where a binary list's length no longer fits the marker
        // byte and follows as an integer of its own.
        PropertyData bytes(pick(40));
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(m_random());
        }
        return bytes;
    }

    Target m_target;
    std::mt19937_64 m_random;
};

// The peer's tree as values: integers as signed patterns, dates from its whole seconds.
PropertyValue FromPeer(plist_t node) {
    // Strings, array items and dictionary items are borrowed from the tree and go with its root.
    // Data bytes, dictionary keys and the iterator are allocated for the caller and freed here.
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return PropertyValue(std::string(text, length));
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // A pattern with the top bit set turns negative: 0xFFFFFFFFFFFFFFFF becomes -1.
            // AsPeerKeeps does the same to our side.
            return PropertyValue::integer(static_cast<std::int64_t>(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return PropertyValue::real(value);
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return PropertyValue(value != 0);
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            return PropertyValue(PropertyDate{seconds + microseconds / 1e6 + kSecondsFrom1970To2001});
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            PropertyData data(bytes, bytes + length);
            std::free(bytes);
            return PropertyValue(std::move(data));
        }
        case PLIST_ARRAY: {
            PropertyArray array;
            for (uint32_t at = 0; at < plist_array_get_size(node); ++at) {
                array.push_back(FromPeer(plist_array_get_item(node, at)));
            }
            return PropertyValue(std::move(array));
        }
        case PLIST_DICT: {
            PropertyDictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            while (true) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, &key, &item);
                // The end of the dictionary shows as a null item; no key is handed out then, so
                // leaving here drops nothing.
                if (item == nullptr) {
                    break;
                }
                dictionary.set(key, FromPeer(item));
                std::free(key);
            }
            std::free(iterator);
            return PropertyValue(std::move(dictionary));
        }
        default:
            // Generated texts end in a digit, so this one equals none of them and an unexpected
            // node fails the comparison, with its text in the message.
            return PropertyValue("<a kind of the peer's own>");
    }
}

// Builds the peer's tree for a value made for Target::Peer. The caller owns the root returned.
// c_str() would cut a text at a NUL, and such texts are not made for the peer.
plist_t ToPeer(const PropertyValue& value) {
    switch (value.kind()) {
        case PropertyValue::Kind::Text:
            return plist_new_string(value.text()->c_str());
        case PropertyValue::Kind::Number:
            // A negative integer goes in as its unsigned pattern, -1 as 0xFFFFFFFFFFFFFFFF, so its
            // sign is lost from here on.
            return value.number()->isFloat() ? plist_new_real(value.number()->asDouble())
                                             : plist_new_uint(value.number()->asUInt64());
        case PropertyValue::Kind::Boolean:
            return plist_new_bool(*value.boolean() ? 1 : 0);
        case PropertyValue::Kind::Data:
            return plist_new_data(reinterpret_cast<const char*>(value.data()->data()), value.data()->size());
        case PropertyValue::Kind::Date:
            // The subtraction gives back the whole seconds date() drew, which fit 32 bits. A date
            // made for another target could be out of the cast's range.
            return plist_new_date(static_cast<int32_t>(value.date()->secondsSince1970 - kSecondsFrom1970To2001), 0);
        case PropertyValue::Kind::Array: {
            plist_t array = plist_new_array();
            for (const auto& element : *value.array()) {
                // The array takes the new node over, as the dictionary does below, so freeing the
                // root frees all of it.
                plist_array_append_item(array, ToPeer(element));
            }
            return array;
        }
        case PropertyValue::Kind::Dictionary: {
            plist_t dictionary = plist_new_dict();
            for (const auto& [key, element] : value.dictionary()->entries()) {
                plist_dict_set_item(dictionary, key.c_str(), ToPeer(element));
            }
            return dictionary;
        }
    }
    return nullptr;
}

// Integers by their 64-bit pattern, as the peer keeps them.
PropertyValue AsPeerKeeps(const PropertyValue& value) {
    // Makes -1 and 0xFFFFFFFFFFFFFFFF the same value, integer(-1). Reals are left out, since the
    // peer keeps them as doubles.
    if (const PropertyNumber* number = value.number(); number && !number->isFloat()) {
        return PropertyValue::integer(static_cast<std::int64_t>(number->asUInt64()));
    }
    // Containers are rebuilt because an integer to fold may sit at any depth.
    if (const PropertyArray* array = value.array()) {
        PropertyArray kept;
        for (const auto& element : *array) {
            kept.push_back(AsPeerKeeps(element));
        }
        return PropertyValue(std::move(kept));
    }
    if (const PropertyDictionary* dictionary = value.dictionary()) {
        PropertyDictionary kept;
        for (const auto& [key, element] : dictionary->entries()) {
            kept.set(key, AsPeerKeeps(element));
        }
        return PropertyValue(std::move(kept));
    }
    return value;
}

constexpr int kDocuments = 400;

// Each form gets a generator of its own, as the binary one may hold NULs and dates that XML
// cannot. The comparison folds nothing, so signs and fractions must come back too.
TEST(PropertyListRoundTrip, GeneratedDocumentsReadBackWholeFromOurWriters) {
    for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        Generator generator(format == PropertyListFormat::Binary ? Target::Binary : Target::Xml, 58);
        for (int document = 0; document < kDocuments; ++document) {
            const PropertyValue written = generator.value(0);
            const auto bytes = serializePropertyList(written, format);
            ASSERT_TRUE(bytes.has_value()) << written.description();
            std::string error;
            const auto read = parsePropertyList(*bytes, nullptr, &error);
            ASSERT_TRUE(read.has_value()) << error << "\n" << *bytes;
            EXPECT_TRUE(read->sameAs(written)) << written.description() << "\nread as\n" << read->description();
        }
    }
}

TEST(PropertyListRoundTrip, WhatOurWritersWriteThePeerReadsAlike) {
    // The same documents go through both forms, so they are drawn within the peer's limits.
    Generator generator(Target::Peer, 2069);
    for (int document = 0; document < kDocuments; ++document) {
        const PropertyValue written = generator.value(0);
        for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
            const auto bytes = serializePropertyList(written, format);
            ASSERT_TRUE(bytes.has_value());
            plist_t parsed = nullptr;
            // The peer tells binary from XML by the content itself.
            plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &parsed);
            const OwnedNode root(parsed);
            ASSERT_NE(root, nullptr) << *bytes;
            const PropertyValue read = FromPeer(root.get());
            // Only the written side is folded; FromPeer already gives signed patterns.
            EXPECT_TRUE(read.sameAs(AsPeerKeeps(written))) << written.description() << "\nread by the peer as\n"
                                                           << read.description() << "\n"
                                                           << *bytes;
        }
    }
}

TEST(PropertyListRoundTrip, WhatThePeerWritesWeReadAlike) {
    Generator generator(Target::Peer, 4001);
    for (int document = 0; document < kDocuments; ++document) {
        const PropertyValue written = generator.value(0);
        // One tree is written in both forms and freed at the end of each round, also when an
        // ASSERT leaves the test early.
        const OwnedNode tree(ToPeer(written));
        for (const bool binary : {true, false}) {
            char* raw = nullptr;
            uint32_t length = 0;
            binary ? plist_to_bin(tree.get(), &raw, &length) : plist_to_xml(tree.get(), &raw, &length);
            // Copied by length, since binary lists contain zero bytes, and freed before the first
            // ASSERT, which could return past the free.
            const std::string bytes(raw, length);
            std::free(raw);
            std::string error;
            const auto read = parsePropertyList(bytes, nullptr, &error);
            ASSERT_TRUE(read.has_value()) << error << "\n" << bytes;
            // Both sides are folded, because our reader may give a pattern with the top bit set as
            // a large unsigned number where the document held a negative one.
            EXPECT_TRUE(AsPeerKeeps(*read).sameAs(AsPeerKeeps(written))) << written.description() << "\nread as\n"
                                                                         << read->description() << "\n"
                                                                         << bytes;
        }
    }
}

// The peer writes UIDs of 32 bits at most; wider ones are read from hand-made lists in
// CFPropertyListTest.
TEST(PropertyListRoundTrip, ArchiverUidsThePeerWritesReadWhole) {
    // 255 is the last value that fits one byte, 256 needs two, and the last one fills four.
    const std::uint64_t uids[] = {0, 255, 256, 0xFFFFFFFFull};
    const OwnedNode array(plist_new_array());
    for (const std::uint64_t uid : uids) {
        plist_array_append_item(array.get(), plist_new_uid(uid));
    }
    char* raw = nullptr;
    uint32_t length = 0;
    // Written in the binary form, which has a UID type of its own.
    plist_to_bin(array.get(), &raw, &length);
    const std::string bytes(raw, length);
    std::free(raw);
    std::string error;
    const auto read = parsePropertyList(bytes, nullptr, &error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_NE(read->array(), nullptr);
    // A wrong size has to stop the test here, before the loop indexes the array.
    ASSERT_EQ(read->array()->size(), std::size(uids));
    for (std::size_t at = 0; at < std::size(uids); ++at) {
        EXPECT_EQ((*read->array())[at].number()->uint64(), uids[at]) << read->description();
    }
}

}  // namespace
}  // namespace platform::plist
