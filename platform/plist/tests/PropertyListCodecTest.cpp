/*
 * Holds the property list serializer and parser, and the value types that pass between them, to
 * their contracts with GoogleTest. The codec tests build a PropertyValue tree, write it as binary
 * or XML, parse the bytes and compare the result with the tree, or feed handmade bytes straight to
 * the parser. Both calls return an optional, so a refusal is an absent value, and the parser can
 * also put a reason in a string the caller passes. Further tests drive PropertyDictionary,
 * PropertyNumber and PropertyValue without the codec. The tests share builders but no mutable
 * state, so they can run in any order.
 */
#include "platform/plist/PropertyListCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace platform::plist {
namespace {

// Builds one tree with a value of each kind the tests use, for the round trip and the description
// test alike. Its keys are deliberately not in alphabetical order, so a codec that sorted them
// would be caught. A change here must be matched in the key list and in the expected description.
PropertyValue EveryKind() {
    PropertyDictionary nested{{"inner", PropertyValue("x")}};
    return PropertyValue(PropertyDictionary{
        {"text", PropertyValue("caf\xc3\xa9")},
        {"negative", PropertyValue::integer(-7)},
        {"large", PropertyValue::integer(INT64_MAX)},
        {"real", PropertyValue::real(2.5)},
        {"yes", PropertyValue(true)},
        {"bytes", PropertyValue(PropertyData{0x00, 0xff, 0x10})},
        {"when", PropertyValue(PropertyDate{1700000000})},
        {"list", PropertyValue(PropertyArray{PropertyValue("a"), PropertyValue(false)})},
        {"nested", PropertyValue(nested)},
    });
}

TEST(PropertyListCodec, EveryKindReadsBackFromBothFormsInOrder) {
    for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        const auto bytes = serializePropertyList(EveryKind(), format);
        ASSERT_TRUE(bytes.has_value());
        // Starts as the other format, so the check below passes only if the parser really sets it.
        PropertyListFormat read =
            format == PropertyListFormat::Xml ? PropertyListFormat::Binary : PropertyListFormat::Xml;
        const auto value = parsePropertyList(*bytes, &read);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(read, format);
        EXPECT_EQ(*value, EveryKind());
        // The order of the keys is compared by itself, through entries(), so that it does not hang
        // on what equality of dictionaries takes into account.
        std::vector<std::string> keys;
        for (const auto& entry : value->dictionary()->entries()) {
            keys.push_back(entry.first);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"text", "negative", "large", "real", "yes", "bytes", "when", "list",
                                                  "nested"}));
    }
    EXPECT_EQ(serializePropertyList(EveryKind(), PropertyListFormat::Binary)->substr(0, 8), "bplist00");
}

// 31 years with 8 leap days are 11,323 days, times 86,400 seconds. PropertyDate counts from 1970,
// while the cases below count from 2001, as the binary form does.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Dates outside 1932-2069 came back as 1932-12-13 20:45:52 from both forms, the common "never"
// date 4001-01-01 among them, and the XML form kept whole seconds only.
TEST(PropertyListCodec, DatesKeepEveryBitInBothForms) {
    struct Case {
        double since2001;
        const char* text;  // as the XML form writes it
    };
    // The cases sit on edges: just outside a signed 32-bit count of seconds on both sides, the
    // last second of year 9999 and the first of 10000, which takes a plus sign and a fifth digit,
    // and year 0000 and the one before it. Half a second before 2001 must come out as 23:59:59.5
    // of the day before, not be rounded towards the epoch. The fractions are halves and quarters,
    // which a double holds exactly, so the sum with the epoch offset loses nothing.
    const Case cases[] = {
        {63113904000.0, "4001-01-01T00:00:00Z"},    {2147483648.0, "2069-01-19T03:14:08Z"},
        {-2147483649.0, "1932-12-13T20:45:51Z"},    {-0.5, "2000-12-31T23:59:59.5Z"},
        {-63113904000.0, "0001-01-01T00:00:00Z"},   {252423993599.0, "9999-12-31T23:59:59Z"},
        {252423993600.0, "+10000-01-01T00:00:00Z"}, {-63113990400.0, "0000-12-31T00:00:00Z"},
        {-63145526400.0, "0000-01-01T00:00:00Z"},   {-63177062400.0, "-0001-01-01T00:00:00Z"},
        {721692800.25, "2023-11-14T22:13:20.25Z"},
    };
    for (const Case& c : cases) {
        const PropertyValue date(PropertyDate{c.since2001 + kSecondsFrom1970To2001});
        const auto xml = serializePropertyList(date, PropertyListFormat::Xml);
        ASSERT_TRUE(xml.has_value()) << c.text;
        EXPECT_NE(xml->find(std::string("<date>") + c.text + "</date>"), std::string::npos) << *xml;
        // The same check runs over both forms; the parser is not told which one it gets and has to
        // find out from the bytes.
        for (const std::string& bytes : {*xml, *serializePropertyList(date, PropertyListFormat::Binary)}) {
            const auto read = parsePropertyList(bytes);
            ASSERT_TRUE(read.has_value()) << c.text;
            EXPECT_TRUE(read->sameAs(date)) << c.text << " read as " << read->description();
        }
    }
    // Beyond what the text form holds: written in binary only.
    const PropertyValue far(PropertyDate{1e300});
    EXPECT_FALSE(serializePropertyList(far, PropertyListFormat::Xml).has_value());
    EXPECT_TRUE(parsePropertyList(*serializePropertyList(far, PropertyListFormat::Binary))->sameAs(far));
}

// Integers from 2^63 to 2^64-1 read back as negative, and the XML writer wrote them so.
TEST(PropertyListCodec, IntegersFrom2To63On) {
    // The smallest value that no longer fits a signed 64-bit integer, and the largest an unsigned
    // one holds.
    for (const std::uint64_t value : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        const PropertyValue number(PropertyNumber::fromUInt64(value));
        const auto xml = serializePropertyList(number, PropertyListFormat::Xml);
        ASSERT_TRUE(xml.has_value());
        EXPECT_NE(xml->find("<integer>" + std::to_string(value) + "</integer>"), std::string::npos) << *xml;
        const auto binary = serializePropertyList(number, PropertyListFormat::Binary);
        ASSERT_TRUE(binary.has_value());
        // Byte 8 is the first after the "bplist00" header. The marker 0x14 means an integer of 2^4
        // bytes; an eight-byte integer (0x13) would be read as signed, so the value needs the
        // wider form with zeros in front.
        EXPECT_EQ(binary->substr(8, 9), "\x14" + std::string(8, '\0'));  // 16 bytes, the upper eight zero
        for (const std::string& bytes : {*xml, *binary}) {
            const auto read = parsePropertyList(bytes);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->number()->uint64(), value);
            // The exact signed accessor must answer with nothing rather than wrap to a negative
            // number.
            EXPECT_EQ(read->number()->int64(), std::nullopt);
        }
    }
}

// The XML writer wrote control characters and U+FFFE raw, leaving a document no other reader
// takes, and -0.0 as 0.0.
TEST(PropertyListCodec, TheXmlWriterWritesNoCharacterXmlForbidsRaw) {
    std::string awkward = "a";
    // Takes in 0x01 to 0x1f. Zero is left out because the XML form refuses a text that holds it,
    // as a later test checks.
    for (char c = 1; c < 0x20; ++c)
        awkward += c;
    // U+007F, U+FFFE and U+FFFF in UTF-8, then the characters that are markup in XML, with "]]>",
    // which may not stand raw in character data. The letters at both ends keep the whitespace
    // among the control characters away from the edges of the text.
    awkward += "\x7f\xef\xbf\xbe\xef\xbf\xbf<&>]]>z";
    // The text serves as key and as value, so both places where the writer escapes text are
    // covered.
    const PropertyValue root(
        PropertyDictionary{{awkward, PropertyValue(awkward)}, {"minus zero", PropertyValue::real(-0.0)}});
    const auto xml = serializePropertyList(root, PropertyListFormat::Xml);
    ASSERT_TRUE(xml.has_value());
    // The cast matters where char is signed: bytes of UTF-8 sequences would otherwise be negative
    // and fail the comparison.
    for (const char c : *xml)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') << static_cast<int>(c);
    EXPECT_EQ(xml->find("\xef\xbf\xbe"), std::string::npos);
    EXPECT_EQ(xml->find("\xef\xbf\xbf"), std::string::npos);
    EXPECT_NE(xml->find("&#x1;"), std::string::npos);
    // A carriage return is allowed raw, but XML readers turn a raw one into a line feed, so only a
    // reference brings it back unchanged.
    EXPECT_NE(xml->find("&#xD;"), std::string::npos);
    EXPECT_NE(xml->find("&#xFFFE;&#xFFFF;"), std::string::npos);
    EXPECT_NE(xml->find("<real>-0</real>"), std::string::npos);
    const auto read = parsePropertyList(*xml);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->sameAs(root)) << read->description();
    // Plain comparison takes -0.0 and 0.0 as equal, so the sign bit is looked at directly.
    EXPECT_TRUE(std::signbit(read->dictionary()->find("minus zero")->number()->asDouble()));
}

TEST(PropertyListCodec, ADocumentPastTheExpansionBoundIsRefusedWithAReason) {
    // 24 arrays, each holding the next twice: 16 MiB of references once copied out.
    std::string bytes = "bplist00";
    // Gathers the offset table while the objects are laid out: array n starts at byte 8 + 3n and
    // the text at byte 80, so one byte per offset is enough.
    std::string offsets;
    for (int array = 0; array < 24; ++array) {
        offsets += static_cast<char>(bytes.size());
        // The marker 0xa2 is an array of two elements; the two bytes after it are both the number
        // of the next object. Each level doubles the count, so the last text is reached 2^24 times
        // from a document of only 139 bytes.
        bytes += "\xa2";
        bytes += static_cast<char>(array + 1);
        bytes += static_cast<char>(array + 1);
    }
    offsets += static_cast<char>(bytes.size());
    // Object 24, the text "x": marker 0x51 is an ASCII text of length one. The hex escape ends at
    // the x because x is no hex digit.
    bytes += "\x51x";
    const std::size_t table = bytes.size();
    // The trailer of 32 bytes: six zeros, the offset and reference sizes of one byte each, then
    // three big-endian 64-bit numbers, which are the object count 25 (0x19), the root object 0 and
    // the position of the offset table.
    bytes += offsets + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x19" + std::string(8, '\0') +
             std::string(7, '\0') + static_cast<char>(table);
    std::string error;
    EXPECT_FALSE(parsePropertyList(bytes, nullptr, &error).has_value());
    EXPECT_NE(error.find("expands to more than 1048576 bytes"), std::string::npos) << error;
}

// The fuzz target counted a NaN real or date read back as a failed round trip.
TEST(PropertyValue, SameAsTakesNanForNanAndTellsTheSignOfZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two NaNs count as the same whatever their sign, which == on doubles would deny.
    EXPECT_TRUE(PropertyValue::real(nan).sameAs(PropertyValue::real(-nan)));
    EXPECT_TRUE(PropertyValue(PropertyDate{nan}).sameAs(PropertyValue(PropertyDate{nan})));
    EXPECT_TRUE(PropertyValue(PropertyArray{PropertyValue::real(nan)})
                    .sameAs(PropertyValue(PropertyArray{PropertyValue::real(nan)})));
    EXPECT_FALSE(PropertyValue::real(-0.0).sameAs(PropertyValue::real(0.0)));
    EXPECT_FALSE(PropertyValue::real(nan).sameAs(PropertyValue::real(1.0)));
    // The kind counts as well as the amount: a real 1.0 is not the same as an integer 1.
    EXPECT_FALSE(PropertyValue::real(1.0).sameAs(PropertyValue::integer(1)));
    for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        const PropertyValue root(
            PropertyDictionary{{"real", PropertyValue::real(nan)}, {"when", PropertyValue(PropertyDate{nan})}});
        // The dictionary holds a NaN date, so the writer may refuse it, but only in the XML form;
        // a refusal from the binary writer fails the test.
        if (const auto bytes = serializePropertyList(root, format)) {
            EXPECT_TRUE(parsePropertyList(*bytes)->sameAs(root));
        } else {
            EXPECT_EQ(format, PropertyListFormat::Xml);  // a NaN date has no text form
        }
    }
}

TEST(PropertyListCodec, XmlWrittenByHandIsRead) {
    // The raw string opens directly with the XML declaration, since nothing may come before it in
    // a document. The line break after it has to be skipped as whitespace.
    const auto value = parsePropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><string>one</string><integer>2</integer><data>AAE=</data></array></plist>)");
    ASSERT_TRUE(value.has_value());
    // The accessors by kind give a null pointer for a value of another kind, so this must stop the
    // test before the pointer is followed below.
    ASSERT_NE(value->array(), nullptr);
    ASSERT_EQ(value->array()->size(), 3u);
    EXPECT_EQ(*(*value->array())[0].text(), "one");
    EXPECT_EQ((*value->array())[1].number()->int64(), 2);
    EXPECT_EQ(*(*value->array())[2].data(), (PropertyData{0, 1}));
}

TEST(PropertyListCodec, WhatIsNoPropertyListReadsAsAbsentWithAReason) {
    // In turn: nothing at all, plain text, the binary header with too few bytes after it for a
    // trailer, and XML with a key that has no value. The third is given its length explicitly.
    for (const std::string& bytes : {std::string(), std::string("not a plist"), std::string("bplist00\x01\x02", 10),
                                     std::string("<plist><dict><key>a</key></plist>")}) {
        std::string error;
        EXPECT_FALSE(parsePropertyList(bytes, nullptr, &error).has_value()) << bytes;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PropertyDictionary, KeepsOrderReplacesInPlaceAndAnswersByKind) {
    PropertyDictionary dictionary{{"b", PropertyValue("1")}, {"a", PropertyValue::integer(2)}};
    // The new value is of another kind than the old one. The key keeps its first place, and the
    // text lookup below must no longer find it.
    dictionary.set("b", PropertyValue(true));
    dictionary.set("c", PropertyValue(PropertyDictionary{}));
    ASSERT_EQ(dictionary.size(), 3u);
    EXPECT_EQ(dictionary.entries()[0].first, "b");
    EXPECT_NE(dictionary.boolean("b"), nullptr);
    // A lookup by kind gives null when the key exists but holds something else, just as find does
    // for a key that is not there.
    EXPECT_EQ(dictionary.text("b"), nullptr);
    EXPECT_EQ(dictionary.number("a")->asUInt64(), 2u);
    EXPECT_NE(dictionary.dictionary("c"), nullptr);
    EXPECT_EQ(dictionary.find("missing"), nullptr);
    EXPECT_TRUE(dictionary.erase("a"));
    // The result tells whether anything was removed, so the second call for the same key answers
    // false.
    EXPECT_FALSE(dictionary.erase("a"));
}

TEST(PropertyListCodec, TheBinaryFormIsLaidOutAsThePlatformsWithEachTextOnce) {
    // {"a": "a", "n": 300}: the dictionary, the text "a" once, "n", 300 in two bytes; one-byte
    // references and offsets; the trailer.
    const auto bytes = serializePropertyList(
        PropertyValue(PropertyDictionary{{"a", PropertyValue("a")}, {"n", PropertyValue::integer(300)}}),
        PropertyListFormat::Binary);
    ASSERT_TRUE(bytes.has_value());
    // Marker 0xd2 is a dictionary of two entries: first the key references 1 and 2, then the value
    // references 1 and 3. Object 1, the text "a", is thus key and value at once. Marker 0x11 is a
    // two-byte integer, and 0x012c is 300.
    const std::string objects("bplist00\xd2\x01\x02\x01\x03\x51\x61\x51\x6e\x11\x01\x2c", 20);
    // One offset for each object: the dictionary at 8, "a" at 13, "n" at 15 and 300 at 17. The
    // objects end at byte 20, which the trailer gives as the table's position (0x14).
    const std::string table("\x08\x0d\x0f\x11", 4);
    const std::string trailer = std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x04" +
                                std::string(8, '\0') + std::string(7, '\0') + "\x14";
    EXPECT_EQ(*bytes, objects + table + trailer);
}

TEST(PropertyListCodec, TheBinaryFormReadsBackWhateverTheCountsAndWidths) {
    PropertyArray many;
    // More than 65,536 distinct texts, so object numbers no longer fit in two bytes and the writer
    // has to use wider references.
    for (int i = 0; i < 70000; ++i) {
        many.push_back(PropertyValue("t" + std::to_string(i)));
    }
    PropertyArray numbers;
    // Pairs on both sides of the points where an unsigned value outgrows one, two and four bytes,
    // with the signed extremes. A wrong choice of width or a lost sign shows up here.
    for (const std::int64_t value :
         {INT64_MIN, std::int64_t{-1}, std::int64_t{0}, std::int64_t{255}, std::int64_t{256}, std::int64_t{65535},
          std::int64_t{65536}, std::int64_t{4294967295}, std::int64_t{4294967296}, INT64_MAX}) {
        numbers.push_back(PropertyValue::integer(value));
    }
    // A marker byte holds counts up to 14 itself and 15 means that the count follows, so "fifteen
    // letters", with 15 characters, is the shortest text to need the longer form. The text after
    // it goes beyond ASCII, and its last character takes two UTF-16 units. The text "many" is both
    // a key and a value.
    const PropertyValue root(PropertyDictionary{
        {"many", PropertyValue(std::move(many))},
        {"numbers", PropertyValue(std::move(numbers))},
        {"texts", PropertyValue(PropertyArray{PropertyValue(""), PropertyValue("fifteen letters"),
                                              PropertyValue("caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x98\x80"),
                                              PropertyValue(std::string(70000, 'x'))})},
        {"others", PropertyValue(PropertyArray{PropertyValue::real(-2.5), PropertyValue(true), PropertyValue(false),
                                               PropertyValue(PropertyData(20, 7)), PropertyValue(PropertyData{}),
                                               PropertyValue(PropertyDate{1700000000.25}),
                                               PropertyValue(PropertyDictionary{}), PropertyValue(PropertyArray{})})},
        {"caf\xc3\xa9", PropertyValue("many")},
    });
    const auto bytes = serializePropertyList(root, PropertyListFormat::Binary);
    ASSERT_TRUE(bytes.has_value());
    PropertyListFormat format = PropertyListFormat::Xml;
    const auto read = parsePropertyList(*bytes, &format);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(format, PropertyListFormat::Binary);
    // The description is cut because the whole tree would flood the log on a failure.
    EXPECT_TRUE(*read == root) << read->description().substr(0, 2000);
}

// libplist wrote the part of a text it could encode: a Latin-1 name came out as its first three
// letters. No reader takes U+0000 in XML, even as a reference, so the XML form refuses it.
TEST(PropertyListCodec, ATextThatWouldComeOutCutIsNotWritten) {
    // Three ways not to be UTF-8: a Latin-1 byte followed by no continuation byte, an encoded
    // surrogate (U+DCE9), and a two-byte sequence cut off after its first byte.
    const std::string notUtf8[] = {"caf\xe9.crash", "\xed\xb3\xa9", "\xc3"};
    for (const auto format : {PropertyListFormat::Binary, PropertyListFormat::Xml}) {
        for (const auto& text : notUtf8) {
            EXPECT_FALSE(serializePropertyList(PropertyValue(PropertyArray{PropertyValue(text)}), format).has_value())
                << text;
            EXPECT_FALSE(serializePropertyList(PropertyValue(PropertyDictionary{{text, PropertyValue("v")}}), format)
                             .has_value())
                << text;
        }
        // The same name in proper UTF-8 must pass, which shows that the refusals above come from
        // the encoding and not from the shape of the tree.
        const auto whole =
            serializePropertyList(PropertyValue(PropertyArray{PropertyValue("caf\xc3\xa9.crash")}), format);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(*parsePropertyList(*whole), PropertyValue(PropertyArray{PropertyValue("caf\xc3\xa9.crash")}));
    }
    // The length has to be given, or the string would end at the zero byte and hold only "a".
    const std::string nul("a\0b", 3);
    EXPECT_FALSE(serializePropertyList(PropertyValue(PropertyArray{PropertyValue(nul)}), PropertyListFormat::Xml));
    EXPECT_FALSE(
        serializePropertyList(PropertyValue(PropertyDictionary{{nul, PropertyValue("v")}}), PropertyListFormat::Xml));
}

// Keys k0, k1, ... with values v0, v1, ...; every tenth key comes again at the end with the value
// "again", which must win in the first one's place.
std::string ManyKeysXml(int keys) {
    std::string xml = "<plist version=\"1.0\"><dict>";
    const auto entry = [&](int key, const std::string& value) {
        xml += "<key>k" + std::to_string(key) + "</key><string>" + value + "</string>";
    };
    for (int key = 0; key < keys; ++key) {
        entry(key, "v" + std::to_string(key));
    }
    // With 20 keys this adds k0 and k10 once more, after k19.
    for (int key = 0; key < keys; key += 10) {
        entry(key, "again");
    }
    return xml + "</dict></plist>";
}

// 150,000 keys, 15,000 of them repeated: built with a search along the entries per key, or with
// libplist replacing each repeat, they took minutes, past the test's time limit; written back by
// libplist's binary writer, half a minute.
TEST(PropertyListCodec, ADictionaryOfAnySizeKeepsTheLaterOfTwoEqualKeysInTheEarliersPlace) {
    constexpr int kKeys = 150000;
    const auto xml = parsePropertyList(ManyKeysXml(kKeys));
    ASSERT_TRUE(xml.has_value());
    const auto binary = serializePropertyList(*xml, PropertyListFormat::Binary);
    ASSERT_TRUE(binary.has_value());
    const auto read = parsePropertyList(*binary);
    ASSERT_TRUE(read.has_value());
    // Checks the tree parsed from XML and the one that went on through the binary form, so both
    // readers are held to the same order and values.
    for (const PropertyValue* value : {&*xml, &*read}) {
        const PropertyDictionary* dictionary = value->dictionary();
        ASSERT_NE(dictionary, nullptr);
        ASSERT_EQ(dictionary->size(), static_cast<std::size_t>(kKeys));
        // A mix of repeated and single keys from the start, middle and end: entry 10 must hold
        // "again", entry 12345 "v12345".
        for (const int key : {0, 1, 10, 12345, kKeys - 10, kKeys - 1}) {
            const auto& [name, entry] = dictionary->entries()[static_cast<std::size_t>(key)];
            EXPECT_EQ(name, "k" + std::to_string(key));
            EXPECT_EQ(*entry.text(), key % 10 == 0 ? std::string("again") : "v" + std::to_string(key));
            // Compares pointers, not texts: the lookup by name has to lead to the very entry that
            // stands in the ordered list.
            EXPECT_EQ(dictionary->text(name), entry.text());
        }
        EXPECT_EQ(dictionary->find("k" + std::to_string(kKeys)), nullptr);
    }
}

// Set key by key with a search along the entries, 500,000 keys took minutes, past the test's time
// limit.
TEST(PropertyDictionary, KeysSetOneByOneCostTimeLinearInTheirNumber) {
    constexpr int kKeys = 500000;
    PropertyDictionary dictionary;
    for (int key = 0; key < kKeys; ++key) {
        dictionary.set("k" + std::to_string(key), PropertyValue::integer(key));
    }
    // Setting an existing key has to be as quick as adding one, and must not make the dictionary
    // longer, as the size check below shows.
    for (int key = 0; key < kKeys; key += 10) {
        dictionary.set("k" + std::to_string(key), PropertyValue::integer(-key));
    }
    ASSERT_EQ(dictionary.size(), static_cast<std::size_t>(kKeys));
    for (const int key : {0, 1, 10, 12345, kKeys - 10, kKeys - 1}) {
        EXPECT_EQ(dictionary.entries()[static_cast<std::size_t>(key)].first, "k" + std::to_string(key));
        EXPECT_EQ(dictionary.number("k" + std::to_string(key))->int64(), key % 10 == 0 ? -key : key);
    }
}

TEST(PropertyDictionary, KeepsOrderAndTheLastValueOfAKeyAcrossTheIndexsThreshold) {
    PropertyDictionary dictionary;
    // Twice the threshold, so that adding keys passes it on the way up and erasing them passes it
    // again on the way down.
    const auto count = static_cast<int>(PropertyDictionary::kIndexedFrom) * 2;
    for (int round = 0; round < 2; ++round) {
        for (int key = 0; key < count; ++key) {
            // The second round replaces the values of the first in place: key 3 goes from 3 to
            // 103. Each value is read back at once, so a lookup that goes stale at the threshold
            // fails at the key that caused it.
            dictionary.set("k" + std::to_string(key), PropertyValue::integer(round * 100 + key));
            ASSERT_EQ(dictionary.number("k" + std::to_string(key))->int64(), round * 100 + key);
        }
    }
    ASSERT_EQ(dictionary.size(), static_cast<std::size_t>(count));
    // Erasing from the end leaves the positions of the remaining entries alone, so entry number
    // key is still the right one in each pass.
    for (int key = count - 1; key >= 0; --key) {
        EXPECT_EQ(dictionary.entries()[static_cast<std::size_t>(key)].first, "k" + std::to_string(key));
        EXPECT_EQ(dictionary.number("k" + std::to_string(key))->int64(), 100 + key);
        EXPECT_TRUE(dictionary.erase("k" + std::to_string(key)));
        EXPECT_EQ(dictionary.find("k" + std::to_string(key)), nullptr);
        // In the last pass k0 itself has just been erased, so there is nothing left to look up.
        if (key > 0) {
            EXPECT_EQ(dictionary.number("k0")->int64(), 100);
        }
    }
    EXPECT_TRUE(dictionary.empty());
}

TEST(PropertyDictionary, AHoldIsSharedByCopiesAndLetGoWithTheLast) {
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owner;
    auto dictionary = std::make_unique<PropertyDictionary>();
    // The pointer is moved in, so the test keeps no share of its own; otherwise the object would
    // outlive both dictionaries and the last check could not pass.
    dictionary->keepAlive(std::move(owner));
    auto copy = std::make_unique<PropertyDictionary>(*dictionary);
    EXPECT_EQ(*copy, *dictionary);
    dictionary.reset();
    // The copy still holds its share after the first dictionary is gone.
    EXPECT_FALSE(watch.expired());
    copy.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(PropertyNumber, ExactAndLenientForms) {
    // The accessors without "as" give a value only if it fits exactly. Those with "as" convert: -1
    // wraps to the largest unsigned value, 2.9 loses its fraction and -1e300 stops at the smallest
    // signed value.
    EXPECT_EQ(PropertyNumber::fromInt64(-1).uint64(), std::nullopt);
    EXPECT_EQ(PropertyNumber::fromInt64(-1).asUInt64(), UINT64_MAX);
    EXPECT_EQ(PropertyNumber::fromUInt64(UINT64_MAX).uint64(), UINT64_MAX);
    EXPECT_EQ(PropertyNumber::fromUInt64(UINT64_MAX).int64(), std::nullopt);
    // Equality goes by the amount, not by which signed or unsigned factory made the number.
    EXPECT_EQ(PropertyNumber::fromUInt64(5), PropertyNumber::fromInt64(5));
    EXPECT_EQ(PropertyNumber::fromDouble(2.9).int64(), std::nullopt);
    EXPECT_EQ(PropertyNumber::fromDouble(2.9).asInt64(), 2);
    EXPECT_EQ(PropertyNumber::fromDouble(-1e300).asInt64(), INT64_MIN);
    EXPECT_EQ(PropertyNumber::fromInt64(42).text(), "42");
    EXPECT_EQ(PropertyNumber::fromDouble(2.5).text(), "2.5");
    EXPECT_EQ(PropertyNumber::fromDouble(3.0).text(), "3");
}

TEST(PropertyValue, DescriptionShowsEveryKind) {
    // The expected text fixes the notation: data as hex in angle brackets, a date as its seconds
    // since 1970, arrays in parentheses, dictionaries in braces with a semicolon after each entry.
    EXPECT_EQ(EveryKind().description(),
              R"({ "text" = "café"; "negative" = -7; "large" = 9223372036854775807; "real" = 2.5; "yes" = true; )"
              R"("bytes" = <00ff10>; "when" = 1700000000; "list" = ("a", false); "nested" = { "inner" = "x"; }; })");
    EXPECT_EQ(PropertyValue(PropertyDictionary{}).description(), "{}");
    // In the raw string the backslashes are literal, so a quote inside a text must be printed with
    // a backslash before it.
    EXPECT_EQ(PropertyValue("say \"hi\"").description(), R"("say \"hi\"")");
}

}  // namespace
}  // namespace platform::plist
