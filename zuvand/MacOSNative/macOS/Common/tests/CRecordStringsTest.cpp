/*
 * Checks the helpers that carry text from C++ strings and property-list values into C records. Two
 * of them copy bytes, one into memory the caller frees and one into an array of fixed size. The
 * UTF-8 check also tells whether a text is plain ASCII, and toString() turns a property value into
 * text, with an empty string for what has none. The tests compare whole byte ranges with explicit
 * lengths, since the texts may hold a NUL.
 */
#include "MacOSNative/macOS/Common/CRecordStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace macosnative {
namespace {

using platform::plist::PropertyArray;
using platform::plist::PropertyData;
using platform::plist::PropertyValue;

TEST(CRecordStrings, MakeCStringCopiesEveryByteAndANul) {
    for (const std::string& text : {std::string(), std::string("hi"), std::string("a\0b", 3)}) {
        char* copy = makeCString(text);
        // An assertion that ends the test, as the lines below read through the pointer.
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::memcmp(copy, text.data(), text.size()), 0);
        // The closing NUL comes after all the bytes of the text: for "a\0b" it is at index 3, not
        // at the NUL inside.
        EXPECT_EQ(copy[text.size()], '\0');
        std::free(copy);
    }
}

TEST(CRecordStrings, CopyCStringZeroesTheArrayAndCutsOnAByte) {
    struct Case {
        std::string text;
        int capacity;
        std::string expected;  // every byte of the array
    };
    // The capacity counts the closing NUL: "abc" fits in 4, but in 3 only "ab" is kept. The cut
    // goes by bytes and may split a character, as in the fourth case.
    const Case cases[] = {
        {"abc", 4, std::string("abc\0", 4)}, {"abc", 3, std::string("ab\0", 3)},
        {"", 5, std::string(5, '\0')},       {"a\xc3\xa9", 3, std::string("a\xc3\0", 3)},
        {"x", 1, std::string(1, '\0')},      {"ab", 6, std::string("ab\0\0\0\0", 6)},
    };
    for (const auto& c : cases) {
        // Filled with '#' so that a byte the copy leaves alone shows up in the comparison.
        std::string array(static_cast<std::size_t>(c.capacity), '#');
        copyCString(c.text, array.data(), c.capacity);
        EXPECT_EQ(array, c.expected) << c.text << " in " << c.capacity;
    }
    char field[8];
    copyCString("longtext", field, sizeof field);
    // The first copy left "longtex" and a NUL; the shorter one must clear the rest of the old
    // text, not just end it after "ab".
    copyCString("ab", field, sizeof field);
    EXPECT_EQ(std::string(field, sizeof field), std::string("ab\0\0\0\0\0\0", 8));
}

// Each form set at every place of a text past the checker's runs of 64 and 8 bytes, so a
// byte in a run, between runs and in the tail is looked at alike.
TEST(CRecordStrings, Utf8IsToldAtEveryPlaceOfTheTextAndSoIsAscii) {
    struct Case {
        std::string bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"\xc3\xa9", true},  {"\xe2\x82\xac", true},  {"\xf0\x9f\x98\x80", true},  {"\xe9", false},
        {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xc3", false},
        {"\x80", false},     {"\xff", false},
    };
    for (std::size_t size : {0u, 7u, 8u, 63u, 64u, 65u, 200u}) {
        const std::string plain(size, 'a');
        bool ascii = false;
        EXPECT_TRUE(isUtf8(plain, ascii)) << size;
        EXPECT_TRUE(ascii) << size;
        for (const auto& c : cases) {
            // Before the last place an 'a' follows the bytes, and at the last one the text ends
            // with them, so a sequence that breaks off is met in both ways.
            for (std::size_t at = 0; at <= size; ++at) {
                std::string text = plain;
                text.insert(at, c.bytes);
                // Set to the opposite of what is expected, so the check must write it itself. For
                // a text that is not UTF-8 the flag is not looked at.
                ascii = true;
                EXPECT_EQ(isUtf8(text, ascii), c.utf8) << size << " at " << at;
                EXPECT_EQ(isUtf8(text), c.utf8) << size << " at " << at;
                if (c.utf8) {
                    EXPECT_FALSE(ascii) << size << " at " << at;
                }
            }
        }
    }
}

TEST(CRecordStrings, ToStringOfEachKindOfValue) {
    EXPECT_EQ(toString(PropertyValue("text")), "text");
    EXPECT_EQ(toString(PropertyValue::integer(42)), "42");
    EXPECT_EQ(toString(PropertyValue(true)), "1");
    EXPECT_EQ(toString(PropertyValue(false)), "0");
    // Data that is UTF-8 becomes text with every byte, its trailing NUL included; data that is not
    // gives an empty string, as do an array and a null value.
    EXPECT_EQ(toString(PropertyValue(PropertyData{'M', 'a', 'c', 0})), std::string("Mac\0", 4));
    EXPECT_EQ(toString(PropertyValue(PropertyData{0xff, 0xfe})), "");
    EXPECT_EQ(toString(PropertyValue(PropertyArray{PropertyValue("a")})), "");
    EXPECT_EQ(toString(nullptr), "");
}

}  // namespace
}  // namespace macosnative
