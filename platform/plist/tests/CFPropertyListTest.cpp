// Locale: en_US.UTF-8 and de_DE.UTF-8 where dates are written; otherwise not used.
#include "platform/plist/CFPropertyList.h"

#include <bit>
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/cf/CFString.h"
#include "platform/plist/CFArray.h"
#include "platform/plist/CFBoolean.h"
#include "platform/plist/CFDate.h"
#include "platform/plist/CFDateFormatter.h"
#include "platform/plist/CFDictionary.h"
#include "platform/plist/CFKeyedArchiverUID.h"
#include "platform/plist/CFNumber.h"

namespace {

using platform::cf::CastRef;

// Reads through the public entry point and gives the object to the test, which releases it; null
// when the bytes are refused. No error is asked for, so a test that needs the reason calls
// CreatePropertyList itself.
CFPropertyListRef Read(const std::string& bytes, CFPropertyListFormat* format = nullptr) {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef root =
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, format, nullptr);
    CFRelease(data);
    return root;
}

// An object of another kind gives a marker instead of a crash, so the mismatch shows up in the
// failed comparison.
std::string Text(CFTypeRef object) {
    const auto* text = CastRef<platform::cf::String>(object);
    return text ? text->Utf8() : std::string("<not text>");
}

// Looks up by a fresh string, so it finds the key by its content and not by its address. The value
// stays the dictionary's: the test must not release it, nor use it after releasing the root.
CFTypeRef Member(CFDictionaryRef dictionary, const char* name) {
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    CFRelease(key);
    return value;
}

// `value` in `width` big-endian bytes.
std::string BigEndian(std::uint64_t value, int width) {
    // Highest byte first: 0x100000000 in 5 bytes is 01 00 00 00 00. Bits above the given width are
    // dropped silently, so the caller has to choose a width that holds the value.
    std::string bytes;
    for (int i = width - 1; i >= 0; --i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// A binary property list of the given objects, written byte by byte: object 0 is the top
// object, offsets and references take `width` bytes.
std::string BinaryOf(const std::vector<std::string>& objects, int width = 1) {
    std::string bytes = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        // Taken before the object is appended, so it is where the object starts: 8 for object 0,
        // just past the header. With a width of 1 no object may start beyond byte 255.
        offsets += BigEndian(bytes.size(), width);
        bytes += object;
    }
    const std::size_t table = bytes.size();
    bytes += offsets;
    // The trailer has 32 bytes: six unused, the width of an offset, the width of a reference, then
    // the number of objects, the index of the top object and the start of the offset table in 8
    // bytes each.
    bytes += std::string(6, '\0') + static_cast<char>(width) + static_cast<char>(width);
    return bytes + BigEndian(objects.size(), 8) + BigEndian(0, 8) + BigEndian(table, 8);
}

// Object i is an array holding `copies` references to object i + 1, `arrays` times, then a
// string: each array holds the whole rest.
std::string ChainOfArrays(int arrays, int copies) {
    std::vector<std::string> objects;
    for (int i = 0; i < arrays; ++i) {
        // The low four bits hold the count, and 15 there means that the count follows separately,
        // so `copies` may be at most 14.
        std::string array(1, static_cast<char>(0xA0 | copies));
        for (int copy = 0; copy < copies; ++copy)
            array += BigEndian(static_cast<std::uint64_t>(i + 1), 4);
        objects.push_back(array);
    }
    // 0x51 marks an ASCII string of one character, the "x" after it.
    objects.push_back("\x51x");
    // The width must match the 4 bytes the references above were written in. One or two bytes
    // would not hold the offsets of the longest chains, whose 200,000 arrays take 5 bytes apiece.
    return BinaryOf(objects, 4);
}

// Big-endian UTF-16 string objects: 'e' with an acute accent, U+0000 and x; and Log.
const std::string kAccentNulX("\x63\x00\xe9\x00\x00\x00\x78", 7);
const std::string kLog("\x53Log", 4);
// The same first letter as kAccentNulX, without the rest: cut at U+0000, the two texts would be
// equal, which the test of keys holding U+0000 builds on.
const std::string kAccent("\x61\x00\xe9", 3);

// Takes over `root` and frees it, so callers build the tree in place and must not touch it
// afterwards. The bytes are copied before libplist's own buffer is freed.
std::string ToBinary(plist_t root) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string binary(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return binary;
}

TEST(CFPropertyListTest, ReadsEveryKindFromXmlInDocumentOrder) {
    // Zero is neither of the two forms, so the comparison below holds only if the read sets it.
    CFPropertyListFormat format = 0;
    CFPropertyListRef root = Read(R"(<plist version="1.0"><dict>
        <key>z</key><string>caf&#xE9;</string>
        <key>a</key><integer>-7</integer>
        <key>m</key><real>2.5</real>
        <key>b</key><false/>
        <key>d</key><date>2001-01-01T00:01:00Z</date>
        <key>x</key><data>AAE=</data>
        <key>l</key><array><integer>1</integer><dict/></array>
        <key>a</key><integer>8</integer>
        </dict></plist>)",
                                  &format);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
    const auto* dictionary = CastRef<platform::cf::Dictionary>(root);
    ASSERT_NE(dictionary, nullptr);

    // Sized by the entries held: the text has eight key elements, but "a" comes twice, which
    // leaves seven.
    std::vector<CFTypeRef> keys(static_cast<std::size_t>(CFDictionaryGetCount(dictionary)));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), nullptr);
    std::string order;
    for (CFTypeRef key : keys)
        order += Text(key);
    // "a" stands second, where it was first given, though its value comes from the last element.
    EXPECT_EQ(order, "zambdxl");

    EXPECT_EQ(Text(Member(dictionary, "z")), "caf\xC3\xA9");
    std::int64_t integer = 0;
    const auto* a = CastRef<platform::cf::Number>(Member(dictionary, "a"));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(CFNumberIsFloatType(a));
    EXPECT_TRUE(CFNumberGetValue(a, kCFNumberSInt64Type, &integer));
    EXPECT_EQ(integer, 8);  // a repeated key keeps its place and takes the last value
    double real = 0;
    const auto* m = CastRef<platform::cf::Number>(Member(dictionary, "m"));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(CFNumberIsFloatType(m));
    EXPECT_TRUE(CFNumberGetValue(m, kCFNumberFloat64Type, &real));
    EXPECT_EQ(real, 2.5);
    // 2.5 does not fit an integer: the call answers false yet still stores the truncated 2, which
    // replaces the 8 left from above.
    EXPECT_FALSE(CFNumberGetValue(m, kCFNumberSInt64Type, &integer));
    EXPECT_EQ(integer, 2);
    EXPECT_FALSE(CFBooleanGetValue(CastRef<platform::cf::BooleanObject>(Member(dictionary, "b"))));
    EXPECT_EQ(CFDateGetAbsoluteTime(CastRef<platform::cf::Date>(Member(dictionary, "d"))), 60.0);
    const auto* data = CastRef<platform::cf::Data>(Member(dictionary, "x"));
    ASSERT_EQ(CFDataGetLength(data), 2);
    // "AAE=" stands for the bytes 00 01, so a last byte of 1 shows that the padding was taken off
    // rightly.
    EXPECT_EQ(CFDataGetBytePtr(data)[1], 1);
    const auto* list = CastRef<platform::cf::Array>(Member(dictionary, "l"));
    ASSERT_EQ(CFArrayGetCount(list), 2);
    EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(list, 1)), CFDictionaryGetTypeID());
    // One past the end of the two elements gives null.
    EXPECT_EQ(CFArrayGetValueAtIndex(list, 2), nullptr);
    // Released last, since the members looked at above are held by the root alone.
    CFRelease(root);
}

// The list is built by libplist here, not by BinaryOf, so the reader also meets bytes that another
// writer laid out. The UID has to come back as an object of its own kind, not as a number.
TEST(CFPropertyListTest, ReadsBinaryListsIncludingArchiverUids) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "uid", plist_new_uid(9));
    plist_dict_set_item(root, "n", plist_new_uint(42));
    CFPropertyListFormat format = 0;
    CFPropertyListRef read = Read(ToBinary(root), &format);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    const auto* dictionary = CastRef<platform::cf::Dictionary>(read);
    const auto* uid = CastRef<platform::cf::KeyedArchiverUID>(Member(dictionary, "uid"));
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ(uid->Value(), 9u);
    CFRelease(read);
}

TEST(CFPropertyListTest, RefusesWhatIsNoPropertyList) {
    // Nothing at all, text of neither form, XML that breaks off within its elements, and a binary
    // header with 8 bytes after it where the trailer alone needs 32.
    for (const std::string& bytes : {std::string(), std::string("plain text"), std::string("<plist><dict>"),
                                     std::string("bplist00\xff\xff\xff\xff\xff\xff\xff\xff", 16)}) {
        EXPECT_EQ(Read(bytes), nullptr) << bytes;
    }
    // Starts as a pointer that is not null (its own address), so finding null below proves that
    // the call wrote to it even though it was given no data.
    CFErrorRef error = reinterpret_cast<CFErrorRef>(&error);
    EXPECT_EQ(CFPropertyListCreateWithData(kCFAllocatorDefault, nullptr, 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, nullptr);
}

// 0xD1 is a dictionary of one entry, whose key is object 1 and whose value is object 2.
TEST(CFPropertyListTest, ReadsUtf16TextHoldingNulWhole) {
    // {"Log": "\u00e9\0x"}: libplist's own getter would abort on it.
    CFPropertyListRef root = Read(BinaryOf({"\xd1\x01\x02", kLog, kAccentNulX}));
    ASSERT_NE(root, nullptr);
    const auto* dictionary = CastRef<platform::cf::Dictionary>(root);
    ASSERT_NE(dictionary, nullptr);
    // The explicit length keeps the expected text from ending at its null byte: two bytes for the
    // accented letter, the null and "x".
    EXPECT_EQ(Text(Member(dictionary, "Log")), std::string("\xC3\xA9\0x", 4));
    CFRelease(root);
}

TEST(CFPropertyListTest, KeysHoldingNulAreKeptWhole) {
    // In a dictionary object the references to keys come first, then those to values: D2 01 02 03
    // 03 has objects 1 and 2 as keys, both with object 3 as value.
    const std::vector<std::string> documents[] = {
        {"\xd2\x01\x02\x03\x03", kAccentNulX, kAccent, kLog},              // "\u00e9\0x" and "\u00e9" at the root
        {"\xa1\x01", "\xd2\x02\x03\x04\x04", kAccentNulX, kAccent, kLog},  // in an array
    };
    for (const auto& objects : documents) {
        CFPropertyListRef root = Read(BinaryOf(objects));
        ASSERT_NE(root, nullptr);
        const auto* array = CastRef<platform::cf::Array>(root);
        // Finds the dictionary in either document: the root itself, or the first element when the
        // root is an array.
        const auto* dictionary = CastRef<platform::cf::Dictionary>(array ? array->Elements()[0] : root);
        ASSERT_NE(dictionary, nullptr);
        EXPECT_EQ(CFDictionaryGetCount(dictionary), 2);
        std::vector<std::string> keys;
        for (const auto& entry : dictionary->Entries())
            keys.push_back(Text(entry.first));
        // Cut at U+0000 both keys would read as the accented letter and merge into one entry, so
        // the order and the full texts are compared, not just the count.
        EXPECT_EQ(keys, (std::vector<std::string>{std::string("\xC3\xA9\0x", 4), "\xC3\xA9"}));
        CFRelease(root);
    }
}

// Dates passed through 32-bit seconds: past 2069-01-19 03:14:07 or before 1932-12-13 20:45:52
// they read as the latter, and binary dates before 2001 with a fraction up to 2 s off.
TEST(CFPropertyListTest, DatesReadAsTheFormsWholeDouble) {
    struct XmlDate {
        const char* text;
        double since2001;
    };
    // The cases include the first second past 2^31-1 and the last one before -2^31, counted from
    // 2001, and years at both ends of four digits and beyond. A double holds each of the numbers
    // exactly, so they can be compared for equality.
    const XmlDate xmlDates[] = {
        {"4001-01-01T00:00:00Z", 63113904000.0},    {"2069-01-19T03:14:08Z", 2147483648.0},
        {"1932-12-13T20:45:51Z", -2147483649.0},    {"2000-12-31T23:59:59.5Z", -0.5},
        {"0001-01-01T00:00:00Z", -63113904000.0},   {"9999-12-31T23:59:59Z", 252423993599.0},
        {"+10000-01-01T00:00:00Z", 252423993600.0}, {"2001-01-01T00:00:00.25Z", 0.25},
    };
    for (const XmlDate& date : xmlDates) {
        CFPropertyListRef root = Read(std::string("<plist><date>") + date.text + "</date></plist>");
        ASSERT_NE(root, nullptr) << date.text;
        const auto* read = CastRef<platform::cf::Date>(root);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(CFDateGetAbsoluteTime(read), date.since2001) << date.text;
        CFRelease(root);
    }
    // 0x33 marks a date, followed by the 8 bytes of its double.
    for (const double since2001 : {-0.5, 63113904000.0, 2147483648.0, -2147483649.0, -1e-9, 5e-324, 1e300, -1e300}) {
        CFPropertyListRef root = Read(BinaryOf({"\x33" + BigEndian(std::bit_cast<std::uint64_t>(since2001), 8)}));
        ASSERT_NE(root, nullptr) << since2001;
        // The bit patterns are compared, so even the smallest denormal, 5e-324, must come through
        // without any arithmetic that rounds.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(CFDateGetAbsoluteTime(CastRef<platform::cf::Date>(root))),
                  std::bit_cast<std::uint64_t>(since2001));
        CFRelease(root);
    }
}

// Integers from 2^63 to 2^64-1 read as negative (2^64-1 as -1).
TEST(CFPropertyListTest, IntegersBeyondTheSignedRangeReadAsUnsigned) {
    struct Case {
        // 0x14 marks an integer of 16 bytes and 0x13 one of 8, which is read as signed.
        std::string binary;  // a 16-byte integer object
        const char* xml;
        bool isUnsigned;
        // The low 64 bits, which cannot tell 2^64-1 from -1: both are all ones. That is why
        // `isUnsigned` is checked beside it.
        std::uint64_t pattern;
    };
    const Case cases[] = {
        {"\x14" + BigEndian(0, 8) + BigEndian(0xFFFFFFFFFFFFFFFF, 8), "18446744073709551615", true, 0xFFFFFFFFFFFFFFFF},
        {"\x14" + BigEndian(0, 8) + BigEndian(0x8000000000000000, 8), "9223372036854775808", true, 0x8000000000000000},
        {"\x14" + BigEndian(0, 8) + BigEndian(7, 8), "0x7", false, 7},
        {"\x14" + BigEndian(0xFFFFFFFFFFFFFFFF, 8) + BigEndian(0xFFFFFFFFFFFFFFFF, 8), "-1", false, 0xFFFFFFFFFFFFFFFF},
        {"\x13" + BigEndian(0x8000000000000000, 8), "-9223372036854775808", false, 0x8000000000000000},
    };
    for (const Case& c : cases) {
        // Both forms of a number must give the same object, so they share the expectations.
        for (const std::string& bytes :
             {BinaryOf({c.binary}), std::string("<plist><integer>") + c.xml + "</integer></plist>"}) {
            CFPropertyListRef root = Read(bytes);
            ASSERT_NE(root, nullptr) << c.xml;
            const auto* number = CastRef<platform::cf::Number>(root);
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(number->IsUnsigned(), c.isUnsigned) << c.xml;
            EXPECT_EQ(number->AsUInt64(), c.pattern) << c.xml;
            std::int64_t integer = 0;
            // A number marked unsigned here is above 2^63-1, so the signed getter must report that
            // it does not fit.
            EXPECT_EQ(CFNumberGetValue(number, kCFNumberSInt64Type, &integer), !c.isUnsigned) << c.xml;
            CFRelease(root);
        }
    }
    // Beyond 64 bits either way.
    for (const std::string& bytes : {BinaryOf({"\x14" + BigEndian(1, 8) + BigEndian(0, 8)}),
                                     std::string("<plist><integer>18446744073709551616</integer></plist>"),
                                     std::string("<plist><integer>-9223372036854775809</integer></plist>")}) {
        // 2^64 in both forms (in binary a high half of 1 and a low half of 0), and one below
        // -2^63: refused, not wrapped or clamped.
        EXPECT_EQ(Read(bytes), nullptr);
    }
}

// "x\0y" read as "x".
TEST(CFPropertyListTest, TextsHoldingNulAreReadWhole) {
    // The same three characters as an ASCII object (0x53) and as a UTF-16 object (0x63), since the
    // two kinds are stored differently. Explicit lengths keep the null bytes in the literals.
    for (const std::string& text : {std::string("\x53x\0y", 4), std::string("\x63\x00x\x00\x00\x00y", 7)}) {
        CFPropertyListRef root = Read(BinaryOf({text}));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Text(root), std::string("x\0y", 3));
        CFRelease(root);
    }
}

// A UID above 2^32-1 made the whole document unreadable.
TEST(CFPropertyListTest, ArchiverUidsReadUpTo64Bits) {
    // A UID's marker is 0x80 plus its number of bytes less one: 0x80 has one byte, 0x84 five and
    // 0x87 eight.
    CFPropertyListRef root = Read(BinaryOf({"\xa3\x01\x02\x03", "\x80\x07", "\x84" + BigEndian(0x100000000, 5),
                                            "\x87" + BigEndian(0xFFFFFFFFFFFFFFFF, 8)}));
    ASSERT_NE(root, nullptr);
    const auto* array = CastRef<platform::cf::Array>(root);
    ASSERT_NE(array, nullptr);
    std::vector<std::uint64_t> values;
    for (CFTypeRef element : array->Elements()) {
        const auto* uid = CastRef<platform::cf::KeyedArchiverUID>(element);
        ASSERT_NE(uid, nullptr);
        values.push_back(uid->Value());
    }
    EXPECT_EQ(values, (std::vector<std::uint64_t>{7, 0x100000000, 0xFFFFFFFFFFFFFFFF}));
    CFRelease(root);
    // The nine bytes stand for just 256, so it is the width that is refused, not the size of the
    // value.
    EXPECT_EQ(Read(BinaryOf({"\x88" + BigEndian(1, 8) + BigEndian(0, 1)})), nullptr);  // 72 bits
}

// An array of `references` references to one text of `length` letters.
std::string SharedText(std::size_t length, int references) {
    // 0xAF says that the count follows as an integer object, here 0x11 with two bytes, so
    // `references` may be at most 65,535. The text below gives its length the same way, with 0x12
    // and four bytes.
    std::string array = "\xaf\x11" + BigEndian(static_cast<std::uint64_t>(references), 2);
    for (int reference = 0; reference < references; ++reference)
        array += BigEndian(1, 4);
    return BinaryOf({array, "\x5f\x12" + BigEndian(length, 4) + std::string(length, 'i')}, 4);
}

// A 257 KB list whose objects shared one long text became 397 MiB, a copy for each reference.
TEST(CFPropertyListTest, ASharedObjectIsMadeOnceAndWhatItExpandsToIsBounded) {
    CFPropertyListRef shared = Read(SharedText(1000, 200));
    ASSERT_NE(shared, nullptr);
    const auto* array = CastRef<platform::cf::Array>(shared);
    ASSERT_EQ(CFArrayGetCount(array), 200);
    // The same address at both ends of the array: the references share one object and are not
    // equal copies.
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), CFArrayGetValueAtIndex(array, 199));
    CFRelease(shared);

    // 263,168 letters referred to 1,600 times stand for about 421 million, though the list has
    // just two objects and some 270,000 bytes. A bound on the number of objects alone would not
    // catch it.
    const std::string large = SharedText(257 * 1024, 1600);
    std::string reason;
    EXPECT_EQ(platform::plist::CreatePropertyList(large, nullptr, reason), nullptr);
    // The list could be refused for other causes, so the reason is checked too.
    EXPECT_NE(reason.find("expands to more than"), std::string::npos) << reason;
}

// A level adds one small array to the file but doubles what it stands for, so neither the file's
// size nor its count of objects (41 here) shows the growth.
TEST(CFPropertyListTest, RefusesSharedContainersThatExpandBeyondBounds) {
    // 40 arrays of two references to the next: a few hundred bytes that stand for 2^40 objects.
    EXPECT_EQ(Read(ChainOfArrays(40, 2)), nullptr);
    // Sharing is fine while the document stays within its size: 10 levels make 2047 objects.
    CFPropertyListRef shared = Read(ChainOfArrays(10, 2));
    // 2^10 - 1 = 1,023 arrays and 1,024 references to the string.
    ASSERT_NE(shared, nullptr);
    CFRelease(shared);
}

TEST(CFPropertyListTest, RefusesBinaryNestingDeeperThanTheBound) {
    // One reference per array keeps the expansion small, so depth alone decides. With kMaxNesting
    // arrays accepted, the string inside the innermost one does not count as a level.
    CFPropertyListRef deepest = Read(ChainOfArrays(platform::plist::kMaxNesting, 1));
    ASSERT_NE(deepest, nullptr);
    CFRelease(deepest);
    EXPECT_EQ(Read(ChainOfArrays(platform::plist::kMaxNesting + 1, 1)), nullptr);
    EXPECT_EQ(Read(ChainOfArrays(200000, 1)), nullptr);
}

TEST(CFPropertyListTest, RefusesAContainerHoldingItself) {
    EXPECT_EQ(Read(BinaryOf({"\xa1\x00"})), nullptr);
    EXPECT_EQ(Read(BinaryOf({"\xd1\x01\x02", kLog, "\xa1\x00"})), nullptr);
}

TEST(CFPropertyListTest, RefusesNestingDeeperThanTheBound) {
    // `arrays` arrays inside a dictionary, which makes arrays + 1 levels of containers.
    const auto nested = [](int arrays) {
        std::string xml = "<plist><dict><key>a</key>";
        for (int i = 0; i < arrays; ++i)
            xml += "<array>";
        for (int i = 0; i < arrays; ++i)
            xml += "</array>";
        return xml + "</dict></plist>";
    };
    CFPropertyListRef deepest = Read(nested(platform::plist::kMaxNesting - 1));  // the root is one level
    ASSERT_NE(deepest, nullptr);
    CFRelease(deepest);
    // One level too many. Under the limit XmlPlistScreen.h gives in its example, kMaxNesting + 2,
    // this text just passes the screen (plist, dict and kMaxNesting arrays), which leaves the
    // refusal to the reader.
    EXPECT_EQ(Read(nested(platform::plist::kMaxNesting)), nullptr);
    EXPECT_EQ(Read(nested(100000)), nullptr);
    // Parsed whole, a tree this deep could not be freed within a thread's stack.
    EXPECT_EQ(Read(nested(1000000)), nullptr);
}

TEST(CFCollectionsTest, HoldAndReleaseTheirElements) {
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, "k", kCFStringEncodingUTF8);
    CFBooleanRef value = CFBooleanCreate(true);
    CFTypeRef keys[] = {key};
    CFTypeRef values[] = {value};
    CFDictionaryRef dictionary = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1);
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 1);
    // One reference is the test's own, one the dictionary's and one the array's; the key is in the
    // dictionary alone, hence 2.
    EXPECT_EQ(CFGetRetainCount(value), 3);
    EXPECT_EQ(CFGetRetainCount(key), 2);
    CFDictionaryRef same = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1);
    // Another object with the same entries: dictionaries are equal by content.
    EXPECT_TRUE(CFEqual(dictionary, same));
    CFRelease(same);
    CFRelease(dictionary);
    CFRelease(array);
    // Back to the test's own reference, so each container gave back exactly what it took.
    EXPECT_EQ(CFGetRetainCount(value), 1);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    CFRelease(key);
    CFRelease(value);
}

// 300,000 keys, every tenth given twice: searched along the entries per key this took minutes,
// past the test's time limit. The later of two equal keys takes the earlier one's place, holding
// its own references; keys of another kind stay apart from texts.
TEST(CFCollectionsTest, ADictionaryOfAnySizeKeepsTheLaterOfTwoEqualKeysInTheEarliersPlace) {
    constexpr CFIndex kKeys = 300000;
    std::vector<CFTypeRef> keys;
    std::vector<CFTypeRef> values;
    // The new key and the given value are owned by the two vectors, in step with each other, until
    // the loops at the end release them.
    const auto add = [&](const std::string& key, CFTypeRef value) {
        keys.push_back(CFStringCreateWithCString(kCFAllocatorDefault, key.c_str(), kCFStringEncodingUTF8));
        values.push_back(value);
    };
    for (CFIndex key = 0; key < kKeys; ++key)
        add("k" + std::to_string(key), CFBooleanCreate(false));
    // These follow the first 300,000 entries, so the repeat of "k" + n stands at index 300,000 + n
    // / 10.
    for (CFIndex key = 0; key < kKeys; key += 10)
        add("k" + std::to_string(key), CFBooleanCreate(true));
    const std::int64_t seven = 7;
    keys.push_back(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &seven));
    values.push_back(CFBooleanCreate(true));

    CFDictionaryRef dictionary =
        CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()));
    // 330,001 pairs go in; the 30,000 repeats add no entry, the number key adds one.
    ASSERT_EQ(CFDictionaryGetCount(dictionary), kKeys + 1);
    std::vector<CFTypeRef> heldKeys(static_cast<std::size_t>(kKeys + 1));
    CFDictionaryGetKeysAndValues(dictionary, heldKeys.data(), nullptr);
    // Index of the first repeat, the second "k0"; the one after it is the second "k10".
    const std::size_t again = static_cast<std::size_t>(kKeys);
    EXPECT_EQ(heldKeys[0], keys[again]);
    EXPECT_EQ(heldKeys[1], keys[1]);
    EXPECT_EQ(heldKeys[10], keys[again + 1]);
    // The dictionary has let go of the earlier key object and holds the later one, so the count of
    // the first is the test's own reference alone.
    EXPECT_EQ(CFGetRetainCount(keys[0]), 1);
    EXPECT_EQ(CFGetRetainCount(keys[again]), 2);
    for (const char* name : {"k0", "k12340", "k299990"})
        EXPECT_EQ(Member(dictionary, name), values[again + static_cast<std::size_t>(std::stoi(name + 1) / 10)]) << name;
    EXPECT_EQ(Member(dictionary, "k12345"), values[12345]);
    // The key 7 is a number, so the text "7" does not find it.
    EXPECT_EQ(Member(dictionary, "7"), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(dictionary, keys.back()), values.back());

    CFDictionaryRef same =
        CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()));
    EXPECT_TRUE(CFEqual(dictionary, same));
    CFRelease(same);
    CFRelease(dictionary);
    for (CFTypeRef ref : keys)
        CFRelease(ref);
    for (CFTypeRef ref : values)
        CFRelease(ref);
}

// Writes `time` with a formatter of the locale, the date style and the medium time style, at
// `secondsFromGmt`.
std::string FormatInLocale(const char* localeName, CFAbsoluteTime time, CFDateFormatterStyle dateStyle,
                           CFTimeInterval secondsFromGmt) {
    // Copied into a string, because the next call of setlocale may overwrite the text it returned.
    const std::string previous = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, localeName);
    // Taken while the wanted locale is in force. The process-wide setting is put back at once, so
    // the formatter made afterwards has to get the locale from this object.
    CFLocaleRef locale = CFLocaleCopyCurrent();
    std::setlocale(LC_TIME, previous.c_str());
    CFDateFormatterRef formatter =
        CFDateFormatterCreate(kCFAllocatorDefault, locale, dateStyle, kCFDateFormatterMediumStyle);
    CFTimeZoneRef zone = CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, secondsFromGmt);
    CFDateFormatterSetProperty(formatter, kCFDateFormatterTimeZone, zone);
    CFDateRef date = CFDateCreate(kCFAllocatorDefault, time);
    CFStringRef text = CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter, date);
    // The text is copied out before its object is released below.
    std::string result = text ? Text(text) : std::string("<no text>");
    for (CFTypeRef ref : {CFTypeRef(text), CFTypeRef(date), CFTypeRef(zone), CFTypeRef(formatter), CFTypeRef(locale)})
        if (ref)
            CFRelease(ref);
    return result;
}

TEST(CFDateFormatterTest, WritesTheLocalesFormAtTheGivenOffset) {
    // 2006-01-02 15:04:05 GMT.
    const CFAbsoluteTime time = 1136214245.0 - kCFAbsoluteTimeIntervalSince1970;
    // The short date style puts a date before the time, so the time is searched for within the
    // text and not compared whole.
    const std::string american = FormatInLocale("en_US.UTF-8", time, kCFDateFormatterShortStyle, 0);
    const std::string german = FormatInLocale("de_DE.UTF-8", time, kCFDateFormatterShortStyle, 0);
    // The American form counts twelve hours, the German one twenty-four; "15:04:05" does not
    // contain "3:04:05", so the two checks cannot pass for each other.
    EXPECT_NE(american.find("3:04:05"), std::string::npos) << american;
    EXPECT_NE(german.find("15:04:05"), std::string::npos) << german;
    EXPECT_NE(american, german);
    // Without a date style the text is the time alone, so it can be compared whole. An offset of
    // 3600 seconds is one hour east of GMT: 15:04:05 becomes 16:04:05.
    const std::string plusOne = FormatInLocale("de_DE.UTF-8", time, kCFDateFormatterNoStyle, 3600);
    EXPECT_EQ(plusOne, "16:04:05");
}

}  // namespace
