/*
 * Exercises string creation, length, copying out and comparison through the C functions. Inputs
 * are written as byte escapes, so the expected results don't depend on the source file's encoding.
 * Most strings are held by a small owner that releases them when the test's scope ends, even if an
 * assertion returns early.
 */
#include "platform/cf/CFString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Owns one string for the length of a test.
struct StringRef {
    explicit StringRef(CFStringRef ref) : ref(ref) {}
    ~StringRef() {
        // CFRelease aborts on null, and the tests for refused input hold a null reference here.
        if (ref)
            CFRelease(ref);
    }
    CFStringRef ref;
};

// Passes the view's size rather than looking for a terminator, so embedded zeros reach the string.
CFStringRef fromBytes(std::string_view bytes, CFStringEncoding encoding = kCFStringEncodingUTF8) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()), encoding, false);
}

TEST(CFString, LengthCountsUtf16Units) {
    // The third text has five bytes but three units, since each accented letter takes two bytes;
    // the last is one code point needing a surrogate pair.
    struct Case {
        const char* text;
        CFIndex units;
    } cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xA9t\xC3\xA9", 3}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2}};
    for (const auto& c : cases) {
        StringRef s(CFStringCreateWithCString(kCFAllocatorDefault, c.text, kCFStringEncodingUTF8));
        ASSERT_NE(s.ref, nullptr) << c.text;
        EXPECT_EQ(CFGetTypeID(s.ref), CFStringGetTypeID());
        EXPECT_EQ(CFStringGetLength(s.ref), c.units) << c.text;
        EXPECT_STREQ(CFStringGetCStringPtr(s.ref, kCFStringEncodingUTF8), c.text);
    }
}

TEST(CFString, RefusesMalformedUtf8) {
    // In order: an invalid lead byte, a truncated sequence, an overlong zero, a surrogate,
    // 0x110000 just past the last code point, and a stray continuation byte.
    const char* malformed[] = {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"};
    for (const char* bytes : malformed) {
        StringRef s(fromBytes(bytes));
        EXPECT_EQ(s.ref, nullptr) << testing::PrintToString(std::string(bytes));
    }
    // These bytes are well-formed UTF-8, so the refusal comes from the flag alone.
    const UInt8 bom[] = {0xEF, 0xBB, 0xBF};
    EXPECT_EQ(CFStringCreateWithBytes(kCFAllocatorDefault, bom, 3, kCFStringEncodingUTF8, true), nullptr);
}

TEST(CFString, CopyOutNeedsRoomForTheTerminatingZero) {
    StringRef s(fromBytes("\xC3\xA9t\xC3\xA9"));
    // Three units at three bytes each, plus the zero, give 10; the text itself needs only 6.
    const CFIndex room = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s.ref), kCFStringEncodingUTF8) + 1;
    ASSERT_GE(room, 6);
    std::vector<char> buffer(static_cast<std::size_t>(room));
    ASSERT_TRUE(CFStringGetCString(s.ref, buffer.data(), room, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer.data(), "\xC3\xA9t\xC3\xA9");
    EXPECT_FALSE(CFStringGetCString(s.ref, buffer.data(), 5, kCFStringEncodingUTF8));
    EXPECT_TRUE(CFStringGetCString(s.ref, buffer.data(), 6, kCFStringEncodingUTF8));
}

TEST(CFString, EmbeddedZeroHasNoDirectPointer) {
    // The explicit length keeps the part after the zero, which a plain literal would lose.
    StringRef s(fromBytes(std::string_view("a\0b", 3)));
    ASSERT_NE(s.ref, nullptr);
    EXPECT_EQ(CFStringGetCStringPtr(s.ref, kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringGetLength(s.ref), 3);
}

TEST(CFString, SingleByteEncodingsInAndOut) {
    StringRef latin(fromBytes("caf\xE9", kCFStringEncodingISOLatin1));
    ASSERT_NE(latin.ref, nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(latin.ref, kCFStringEncodingUTF8), "caf\xC3\xA9");
    char buffer[16];
    ASSERT_TRUE(CFStringGetCString(latin.ref, buffer, sizeof buffer, kCFStringEncodingISOLatin1));
    EXPECT_STREQ(buffer, "caf\xE9");
    // E9 fits Latin-1 but is above 0x7F, so ASCII refuses it on the way out, and below on the way
    // in.
    EXPECT_FALSE(CFStringGetCString(latin.ref, buffer, sizeof buffer, kCFStringEncodingASCII));
    EXPECT_EQ(fromBytes("caf\xE9", kCFStringEncodingASCII), nullptr);
}

TEST(CFString, EqualByContent) {
    StringRef a(fromBytes("same"));
    // A second object with the same text, so CFEqual cannot answer from identical pointers.
    StringRef b(fromBytes("same"));
    StringRef c(fromBytes("other"));
    EXPECT_TRUE(CFEqual(a.ref, b.ref));
    EXPECT_FALSE(CFEqual(a.ref, c.ref));
}

}  // namespace
