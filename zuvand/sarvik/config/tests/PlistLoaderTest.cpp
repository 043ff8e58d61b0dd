// Locale: en_US.UTF-8 for text; date text is checked only for what every locale keeps (the
// loader writes the current locale's short-date, medium-time form at GMT).
#include "sarvik/config/PlistLoader.h"

#include <memory>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "sarvik/config/tests/TestSupport.h"
#include "testing/Files.h"
#include "testing/LocaleScope.h"
#include "testing/TempFolder.h"

namespace sarvik::config {
namespace {

using testing::K;
using testing::Texts;

const char* const kXmlFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Enabled</key><true/>
  <key>Count</key><integer>3</integer>
  <key>Negative</key><integer>-5</integer>
  <key>Ratio</key><real>0.5</real>
  <key>Whole</key><real>3.0</real>
  <key>Name</key><string>x</string>
  <key>Log</key><dict><key>Level</key><string>debug</string></dict>
  <key>List</key><array><integer>1</integer><string>a</string><true/></array>
  <key>Tables</key><array><dict><key>k</key><string>v</string></dict></array>
  <key>Blob</key><data>AavN</data>
  <key>Nothing</key><data></data>
  <key>When</key><date>2006-01-02T15:04:05Z</date>
  <key></key><string>lost</string>
  <key>a/b</key><string>deep</string>
</dict>
</plist>
)";

// The same kind of document in the binary format, written by libplist.
std::string BinaryFixture() {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Enabled", plist_new_bool(1));
    plist_dict_set_item(root, "Count", plist_new_uint(3));
    plist_t log = plist_new_dict();
    plist_dict_set_item(log, "Level", plist_new_string("debug"));
    plist_dict_set_item(root, "Log", log);
    plist_dict_set_item(root, "Blob", plist_new_data("\x01\xAB", 2));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string binary(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return binary;
}

// Binary documents whose UTF-16 text holds U+0000: {"Log": "\u00e9\0x"}, and {"\u00e9\0k": "v"}.
const std::string kNulInText(
    "bplist00\xd1\x01\x02\x53Log\x63\x00\xe9\x00\x00\x00\x78\x08\x0b\x0f\0\0\0\0\0\0\x01\x01"
    "\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x16",
    57);
const std::string kNulInKey(
    "bplist00\xd1\x01\x02\x63\x00\xe9\x00\x00\x00\x6b\x51v\x08\x0b\x12\0\0\0\0\0\0\x01\x01"
    "\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x14",
    55);

class PlistLoaderTest : public ::testing::Test {
protected:
    zv::testing::LocaleScope m_locale{zv::testing::kUtf8Locale};
    zv::testing::TempFolder m_folder;
};

TEST_F(PlistLoaderTest, XmlFixtureBecomesFlatEntries) {
    zv::testing::WriteFile(m_folder / "settings.plist", kXmlFixture);
    auto loaded = LoadPlistFile(m_folder / "settings.plist");
    ASSERT_TRUE(loaded.has_value());
    const auto& values = loaded->values;
    EXPECT_EQ(values.at(K("Enabled")), Value(true));
    EXPECT_EQ(values.at(K("Count")), Value(std::int64_t{3}));
    EXPECT_EQ(values.at(K("Negative")), Value(std::int64_t{-5}));
    EXPECT_EQ(values.at(K("Ratio")), Value(0.5));
    EXPECT_EQ(values.at(K("Whole")), Value(3.0));
    EXPECT_EQ(values.at(K("Name")), Value("x"));
    EXPECT_EQ(values.at(K("Log")), Value(K("Log")));
    EXPECT_EQ(values.at(K("Log/Level")), Value("debug"));
    EXPECT_EQ(values.at(K("List")), Value(Array{Value(std::int64_t{1}), Value("a"), Value(true)}));
    EXPECT_EQ(values.at(K("Blob")), Value(Binary{std::byte{0x01}, std::byte{0xAB}, std::byte{0xCD}}));
    EXPECT_EQ(values.at(K("Nothing")), Value(Binary{}));
    EXPECT_EQ(values.at(K("a/b")), Value("deep"));
    EXPECT_FALSE(values.contains(K("Tables")));

    const PlatformString when = values.at(K("When")).Get<ValueType::String>();
    EXPECT_NE(when.find("04:05"), std::string::npos) << when;
    EXPECT_NE(when.find("06"), std::string::npos) << when;
    RecordProperty("date_text", when);

    EXPECT_EQ(Texts(loaded->warnings),
              (std::vector<std::string>{"Failed to convert value for key Tables", "Key is not valid utf-8"}));
    EXPECT_EQ(values.size(), 13u);
}

TEST_F(PlistLoaderTest, BinaryFormatLoadsTheSame) {
    zv::testing::WriteFile(m_folder / "settings.plist", BinaryFixture());
    auto loaded = LoadPlistFile(m_folder / "settings.plist");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->values.size(), 5u);
    EXPECT_EQ(loaded->values.at(K("Enabled")), Value(true));
    EXPECT_EQ(loaded->values.at(K("Count")), Value(std::int64_t{3}));
    EXPECT_EQ(loaded->values.at(K("Log/Level")), Value("debug"));
    EXPECT_EQ(loaded->values.at(K("Blob")), Value(Binary{std::byte{0x01}, std::byte{0xAB}}));
    EXPECT_TRUE(loaded->warnings.empty());
}

TEST_F(PlistLoaderTest, KeysDifferingInCaseMeetInOneEntry) {
    auto loaded =
        LoadPlistData("<plist><dict><key>Mode</key><string>a</string><key>MODE</key><string>b</string></dict></plist>");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->values.size(), 1u);
    EXPECT_EQ(loaded->values.begin()->first.GetPath(), "Mode");
    EXPECT_EQ(loaded->values.begin()->second, Value("b"));
}

TEST_F(PlistLoaderTest, Utf16TextHoldingNulLoadsUpToTheNul) {
    zv::testing::WriteFile(m_folder / "nul.plist", kNulInText);
    auto loaded = LoadPlistFile(m_folder / "nul.plist");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->values.size(), 1u);
    EXPECT_EQ(loaded->values.at(K("Log")), Value("\xC3\xA9"));
    EXPECT_TRUE(loaded->warnings.empty());
}

// The key's text is read as far as its U+0000, as a value's is.
TEST_F(PlistLoaderTest, KeyHoldingNulLoadsUpToTheNul) {
    zv::testing::WriteFile(m_folder / "nul.plist", kNulInKey);
    for (auto loaded : {LoadPlistFile(m_folder / "nul.plist"), LoadPlistData(kNulInKey)}) {
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->values.size(), 1u);
        EXPECT_EQ(loaded->values.at(K("\xC3\xA9")), Value("v"));
    }
}

// Dates passed through 32-bit seconds: the "never" date 4001-01-01 loaded as 1932-12-13 20:45:52.
TEST_F(PlistLoaderTest, DatesFarFrom2001LoadAsTheirOwnTime) {
    // {"Never": 4001-01-01 10:11:12} in binary form: a date is seconds since 2001 as a double.
    const std::string binary(
        "bplist00\xd1\x01\x02\x55Never\x33\x42\x2d\x63\xc4\x9d\x80\x00\x00\x08\x0b\x11\0\0\0\0\0\0\x01\x01"
        "\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x1a",
        61);
    const std::string xml = "<plist><dict><key>Never</key><date>4001-01-01T10:11:12Z</date></dict></plist>";
    for (auto loaded : {LoadPlistData(binary), LoadPlistData(xml)}) {
        ASSERT_TRUE(loaded.has_value());
        const PlatformString when = loaded->values.at(K("Never")).Get<ValueType::String>();
        EXPECT_NE(when.find("11:12"), std::string::npos) << when;
        EXPECT_EQ(when.find("45:52"), std::string::npos) << when;
    }
}

TEST_F(PlistLoaderTest, DeepNestingFailsTheLoad) {
    std::string xml = "<plist><dict><key>a</key>";
    for (int i = 0; i < 100000; ++i)
        xml += "<array>";
    for (int i = 0; i < 100000; ++i)
        xml += "</array>";
    zv::testing::WriteFile(m_folder / "deep.plist", xml + "</dict></plist>");
    auto loaded = LoadPlistFile(m_folder / "deep.plist");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(Texts(loaded.error().messages), (std::vector<std::string>{"CFPropertyListCreateWithData failed"}));
}

TEST_F(PlistLoaderTest, FailuresAndTheirMessages) {
    auto missing = LoadPlistFile(m_folder / "absent.plist");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::file_exists));
    EXPECT_TRUE(missing.error().messages.empty());

    struct Case {
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {"", "CFPropertyListCreateWithData failed"},
        {"not a property list", "CFPropertyListCreateWithData failed"},
        {"<plist><dict><key>a</key>", "CFPropertyListCreateWithData failed"},
        {"bplist00garbage-garbage-garbage-garbage", "CFPropertyListCreateWithData failed"},
        {"<plist><array><string>a</string></array></plist>", "Document root is not a valid Plist Object"},
        {"<plist><string>a</string></plist>", "Document root is not a valid Plist Object"},
    };
    for (const Case& c : cases) {
        zv::testing::WriteFile(m_folder / "bad.plist", c.content);
        auto loaded = LoadPlistFile(m_folder / "bad.plist");
        ASSERT_FALSE(loaded.has_value()) << c.content;
        EXPECT_TRUE(loaded.error().IsContentError());
        EXPECT_EQ(Texts(loaded.error().messages), (std::vector<std::string>{c.message})) << c.content;
    }
}

}  // namespace
}  // namespace sarvik::config
