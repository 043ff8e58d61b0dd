// Locale: en_US.UTF-8 and de_DE.UTF-8 where dates are written; otherwise not used.
#include "platform/plist/CFPropertyList.h"

#include <clocale>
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

CFPropertyListRef Read(const std::string& bytes, CFPropertyListFormat* format = nullptr) {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef root =
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, format, nullptr);
    CFRelease(data);
    return root;
}

std::string Text(CFTypeRef object) {
    const auto* text = CastRef<platform::cf::String>(object);
    return text ? text->Utf8() : std::string("<not text>");
}

CFTypeRef Member(CFDictionaryRef dictionary, const char* name) {
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    CFRelease(key);
    return value;
}

// `value` in `width` big-endian bytes.
std::string BigEndian(std::uint64_t value, int width) {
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
        offsets += BigEndian(bytes.size(), width);
        bytes += object;
    }
    const std::size_t table = bytes.size();
    bytes += offsets;
    bytes += std::string(6, '\0') + static_cast<char>(width) + static_cast<char>(width);
    return bytes + BigEndian(objects.size(), 8) + BigEndian(0, 8) + BigEndian(table, 8);
}

// Object i is an array holding `copies` references to object i + 1, `arrays` times, then a
// string: each array holds the whole rest.
std::string ChainOfArrays(int arrays, int copies) {
    std::vector<std::string> objects;
    for (int i = 0; i < arrays; ++i) {
        std::string array(1, static_cast<char>(0xA0 | copies));
        for (int copy = 0; copy < copies; ++copy)
            array += BigEndian(static_cast<std::uint64_t>(i + 1), 4);
        objects.push_back(array);
    }
    objects.push_back("\x51x");
    return BinaryOf(objects, 4);
}

// Big-endian UTF-16 string objects: 'e' with an acute accent, U+0000 and x; and Log.
const std::string kAccentNulX("\x63\x00\xe9\x00\x00\x00\x78", 7);
const std::string kLog("\x53Log", 4);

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

    std::vector<CFTypeRef> keys(static_cast<std::size_t>(CFDictionaryGetCount(dictionary)));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), nullptr);
    std::string order;
    for (CFTypeRef key : keys)
        order += Text(key);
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
    EXPECT_FALSE(CFNumberGetValue(m, kCFNumberSInt64Type, &integer));
    EXPECT_EQ(integer, 2);
    EXPECT_FALSE(CFBooleanGetValue(CastRef<platform::cf::BooleanObject>(Member(dictionary, "b"))));
    EXPECT_EQ(CFDateGetAbsoluteTime(CastRef<platform::cf::Date>(Member(dictionary, "d"))), 60.0);
    const auto* data = CastRef<platform::cf::Data>(Member(dictionary, "x"));
    ASSERT_EQ(CFDataGetLength(data), 2);
    EXPECT_EQ(CFDataGetBytePtr(data)[1], 1);
    const auto* list = CastRef<platform::cf::Array>(Member(dictionary, "l"));
    ASSERT_EQ(CFArrayGetCount(list), 2);
    EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(list, 1)), CFDictionaryGetTypeID());
    EXPECT_EQ(CFArrayGetValueAtIndex(list, 2), nullptr);
    CFRelease(root);
}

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
    for (const std::string& bytes : {std::string(), std::string("plain text"), std::string("<plist><dict>"),
                                     std::string("bplist00\xff\xff\xff\xff\xff\xff\xff\xff", 16)}) {
        EXPECT_EQ(Read(bytes), nullptr) << bytes;
    }
    CFErrorRef error = reinterpret_cast<CFErrorRef>(&error);
    EXPECT_EQ(CFPropertyListCreateWithData(kCFAllocatorDefault, nullptr, 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, nullptr);
}

TEST(CFPropertyListTest, ReadsUtf16TextHoldingNulWhole) {
    // {"Log": "\u00e9\0x"}: libplist's own getter would abort on it.
    CFPropertyListRef root = Read(BinaryOf({"\xd1\x01\x02", kLog, kAccentNulX}));
    ASSERT_NE(root, nullptr);
    const auto* dictionary = CastRef<platform::cf::Dictionary>(root);
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(Text(Member(dictionary, "Log")), std::string("\xC3\xA9\0x", 4));
    CFRelease(root);
}

TEST(CFPropertyListTest, RefusesADocumentWithAKeyHoldingNul) {
    const std::vector<std::string> documents[] = {
        {"\xd1\x01\x02", kAccentNulX, kLog},                        // a key of the root
        {"\xd1\x01\x02", kLog, "\xd1\x03\x04", kAccentNulX, kLog},  // a key one level down
        {"\xa1\x01", "\xd1\x02\x03", kAccentNulX, kLog},            // a dictionary in an array
        {"\xdf\x10\x01\x01\x02", kAccentNulX, kLog},                // a count written as an integer
    };
    for (const auto& objects : documents)
        EXPECT_EQ(Read(BinaryOf(objects)), nullptr);

    // An object holding them that no dictionary reaches is no key.
    CFPropertyListRef unreachable = Read(BinaryOf({"\xd1\x01\x02", kLog, kLog, kAccentNulX}));
    ASSERT_NE(unreachable, nullptr);
    CFRelease(unreachable);
}

TEST(CFPropertyListTest, RefusesSharedContainersThatExpandBeyondBounds) {
    // 40 arrays of two references to the next: a few hundred bytes that stand for 2^40 objects.
    EXPECT_EQ(Read(ChainOfArrays(40, 2)), nullptr);
    // Sharing is fine while the document stays within its size: 10 levels make 2047 objects.
    CFPropertyListRef shared = Read(ChainOfArrays(10, 2));
    ASSERT_NE(shared, nullptr);
    CFRelease(shared);
}

TEST(CFPropertyListTest, RefusesBinaryNestingDeeperThanTheBound) {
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
    EXPECT_EQ(CFGetRetainCount(value), 3);
    EXPECT_EQ(CFGetRetainCount(key), 2);
    CFDictionaryRef same = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1);
    EXPECT_TRUE(CFEqual(dictionary, same));
    CFRelease(same);
    CFRelease(dictionary);
    CFRelease(array);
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
    const auto add = [&](const std::string& key, CFTypeRef value) {
        keys.push_back(CFStringCreateWithCString(kCFAllocatorDefault, key.c_str(), kCFStringEncodingUTF8));
        values.push_back(value);
    };
    for (CFIndex key = 0; key < kKeys; ++key)
        add("k" + std::to_string(key), CFBooleanCreate(false));
    for (CFIndex key = 0; key < kKeys; key += 10)
        add("k" + std::to_string(key), CFBooleanCreate(true));
    const std::int64_t seven = 7;
    keys.push_back(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &seven));
    values.push_back(CFBooleanCreate(true));

    CFDictionaryRef dictionary = CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(),
                                                    static_cast<CFIndex>(keys.size()));
    ASSERT_EQ(CFDictionaryGetCount(dictionary), kKeys + 1);
    std::vector<CFTypeRef> heldKeys(static_cast<std::size_t>(kKeys + 1));
    CFDictionaryGetKeysAndValues(dictionary, heldKeys.data(), nullptr);
    const std::size_t again = static_cast<std::size_t>(kKeys);
    EXPECT_EQ(heldKeys[0], keys[again]);
    EXPECT_EQ(heldKeys[1], keys[1]);
    EXPECT_EQ(heldKeys[10], keys[again + 1]);
    EXPECT_EQ(CFGetRetainCount(keys[0]), 1);
    EXPECT_EQ(CFGetRetainCount(keys[again]), 2);
    for (const char* name : {"k0", "k12340", "k299990"})
        EXPECT_EQ(Member(dictionary, name), values[again + static_cast<std::size_t>(std::stoi(name + 1) / 10)]) << name;
    EXPECT_EQ(Member(dictionary, "k12345"), values[12345]);
    EXPECT_EQ(Member(dictionary, "7"), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(dictionary, keys.back()), values.back());

    CFDictionaryRef same = CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(),
                                              static_cast<CFIndex>(keys.size()));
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
    const std::string previous = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, localeName);
    CFLocaleRef locale = CFLocaleCopyCurrent();
    std::setlocale(LC_TIME, previous.c_str());
    CFDateFormatterRef formatter =
        CFDateFormatterCreate(kCFAllocatorDefault, locale, dateStyle, kCFDateFormatterMediumStyle);
    CFTimeZoneRef zone = CFTimeZoneCreateWithTimeIntervalFromGMT(kCFAllocatorDefault, secondsFromGmt);
    CFDateFormatterSetProperty(formatter, kCFDateFormatterTimeZone, zone);
    CFDateRef date = CFDateCreate(kCFAllocatorDefault, time);
    CFStringRef text = CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter, date);
    std::string result = text ? Text(text) : std::string("<no text>");
    for (CFTypeRef ref : {CFTypeRef(text), CFTypeRef(date), CFTypeRef(zone), CFTypeRef(formatter), CFTypeRef(locale)})
        if (ref)
            CFRelease(ref);
    return result;
}

TEST(CFDateFormatterTest, WritesTheLocalesFormAtTheGivenOffset) {
    // 2006-01-02 15:04:05 GMT.
    const CFAbsoluteTime time = 1136214245.0 - kCFAbsoluteTimeIntervalSince1970;
    const std::string american = FormatInLocale("en_US.UTF-8", time, kCFDateFormatterShortStyle, 0);
    const std::string german = FormatInLocale("de_DE.UTF-8", time, kCFDateFormatterShortStyle, 0);
    EXPECT_NE(american.find("3:04:05"), std::string::npos) << american;
    EXPECT_NE(german.find("15:04:05"), std::string::npos) << german;
    EXPECT_NE(american, german);
    const std::string plusOne = FormatInLocale("de_DE.UTF-8", time, kCFDateFormatterNoStyle, 3600);
    EXPECT_EQ(plusOne, "16:04:05");
}

}  // namespace
