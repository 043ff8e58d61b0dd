// Locale: en_US.UTF-8 unless a test says otherwise; the strict UTF-8 to multibyte conversion
// of names and text is shown failing in the C locale.
#include "sarvik/config/TomlLoader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sarvik/config/tests/TestSupport.h"

#include "sarvik/config/Error.h"
#include "testing/Files.h"
#include "testing/LocaleScope.h"
#include "testing/TempFolder.h"
#include "testing/TestName.h"

namespace sarvik::config {
namespace {

using testing::K;
using testing::Texts;

using zv::testing::LocaleScope;

// Covers scalars, dates, a mixed array, dotted and quoted names, tables and an array of tables.
// The entry count checked in the test below depends on every line here, so a new line changes that
// count.
const char* const kFixture = R"(title = "settings"
when = 1979-05-27T00:32:00.999999-07:00
utc = 1979-05-27T07:32:00Z
local = 1979-05-27T07:32:00
day = 1979-05-27
clock = 07:32:00
fraction = 12:30:00.5
micro = 07:00:00.000001
mixed = [1, "x", [2.5]]
a.b.c = true
"x/y" = 1
ratio = inf

[Log]
Level = "debug"
Rotate = 5

[t]
"x/y" = "deep"

[[servers]]
name = "one"
)";

// The locale is set for the whole life of each test, because converting names and text depends on
// it.
class TomlLoaderTest : public ::testing::Test {
protected:
    LocaleScope m_locale{zv::testing::kUtf8Locale};
};

TEST_F(TomlLoaderTest, FixtureBecomesFlatEntries) {
    zv::testing::TempFolder folder;
    zv::testing::WriteFile(folder / "config.ini", kFixture);
    auto loaded = LoadTomlFile(folder / "config.ini");
    ASSERT_TRUE(loaded.has_value());
    const auto& values = loaded->values;

    // A table gets an entry of its own, whose value is a key holding just the table's last name:
    // a/b holds the key b, not a/b.
    EXPECT_EQ(values.at(K("Log")), Value(K("Log")));
    EXPECT_EQ(values.at(K("Log/Level")), Value("debug"));
    EXPECT_EQ(values.at(K("Log/Rotate")), Value(std::int64_t{5}));
    EXPECT_EQ(values.at(K("a")), Value(K("a")));
    EXPECT_EQ(values.at(K("a/b")), Value(K("b")));
    EXPECT_EQ(values.at(K("a/b/c")), Value(true));
    // A slash inside a quoted name separates path parts like any other, so "x/y" is found under
    // x/y. No entry for x is made, which the total count below confirms.
    EXPECT_EQ(values.at(K("x/y")), Value(std::int64_t{1}));
    EXPECT_EQ(values.at(K("t/x/y")), Value("deep"));
    EXPECT_TRUE(std::isinf(values.at(K("ratio")).Get<ValueType::Double>()));

    // Dates and times have no value type of their own here and arrive as text. The fraction keeps
    // its digits without padding: .5 stays .5, and one microsecond is .000001.
    EXPECT_EQ(values.at(K("when")), Value("1979-05-27T00:32:00.999999-07:00"));
    EXPECT_EQ(values.at(K("utc")), Value("1979-05-27T07:32:00Z"));
    EXPECT_EQ(values.at(K("local")), Value("1979-05-27T07:32:00"));
    EXPECT_EQ(values.at(K("day")), Value("1979-05-27"));
    EXPECT_EQ(values.at(K("clock")), Value("07:32:00"));
    EXPECT_EQ(values.at(K("fraction")), Value("12:30:00.5"));
    EXPECT_EQ(values.at(K("micro")), Value("07:00:00.000001"));

    const Value mixed(Array{Value(std::int64_t{1}), Value("x"), Value(Array{Value(2.5)})});
    EXPECT_EQ(values.at(K("mixed")), mixed);

    // The array of tables cannot be converted; everything else loads.
    EXPECT_FALSE(values.contains(K("servers")));
    EXPECT_EQ(Texts(loaded->warnings), (std::vector<std::string>{"Failed to convert value for key servers"}));
    // 9 plain entries from title to mixed, 3 for a, a/b and a/b/c, then x/y and ratio, 3 for Log
    // and its two keys, and 2 for t and t/x/y: 9 + 3 + 2 + 3 + 2 = 19.
    EXPECT_EQ(values.size(), 19u);
    // The loader ties its values to no storage, so none of them can name a source.
    for (const auto& [key, value] : values)
        EXPECT_EQ(value.GetSourceName(), "<unknown>") << key.GetPath();
}

TEST_F(TomlLoaderTest, OffsetsAndInlineTables) {
    // The two offsets check that minutes survive on their own (+00:30) and that one sign covers
    // both hours and minutes (-11:45).
    auto loaded = LoadTomlData(
        "near = 2000-01-01T00:00:00+00:30\nfar = 2000-01-01T00:00:00-11:45\n"
        "point = { x = 1, y = { z = 2 } }\nlist = [{ a = 1 }]\n");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->values.at(K("near")), Value("2000-01-01T00:00:00+00:30"));
    EXPECT_EQ(loaded->values.at(K("far")), Value("2000-01-01T00:00:00-11:45"));
    // An inline table gives the same entries as one with a header: a key value for itself and a
    // path for each member.
    EXPECT_EQ(loaded->values.at(K("point")), Value(K("point")));
    EXPECT_EQ(loaded->values.at(K("point/y/z")), Value(std::int64_t{2}));
    EXPECT_FALSE(loaded->values.contains(K("list")));
    // An array with a table inside is dropped as a whole and leaves one warning; the load itself
    // still succeeds.
    EXPECT_EQ(Texts(loaded->warnings), (std::vector<std::string>{"Failed to convert value for key list"}));
}

TEST_F(TomlLoaderTest, EmptyDocumentAndNamesThatVanish) {
    auto empty = LoadTomlData("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->values.empty());
    EXPECT_TRUE(empty->warnings.empty());

    // Case-different tables meet in one entry that keeps the first spelling (name order).
    auto merged = LoadTomlData("[Log]\nLevel = 1\n[log]\nlevel = 2\n");
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->values.size(), 2u);
    // Keys compare without regard to case, so this spelling finds the merged entry. The two
    // entries are the table and its one key; the spelling is that of the first, the value that of
    // the last.
    const auto level = merged->values.find(K("LOG/LEVEL"));
    ASSERT_NE(level, merged->values.end());
    EXPECT_EQ(level->first.GetPath(), "Log/Level");
    EXPECT_EQ(level->second, Value(std::int64_t{2}));
}

TEST_F(TomlLoaderTest, FailuresTellCannotOpenFromBadContent) {
    zv::testing::TempFolder folder;
    auto missing = LoadTomlFile(folder / "absent.ini");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::file_exists));
    // A file that cannot be opened gives an error code and no messages. Bad content, below, gives
    // a zero code and a message, and that is how a caller can tell the two apart.
    EXPECT_TRUE(missing.error().messages.empty());
    EXPECT_FALSE(missing.error().IsContentError());

    zv::testing::WriteFile(folder / "broken.ini", "[");
    auto broken = LoadTomlFile(folder / "broken.ini");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, std::error_code(0, std::system_category()));
    ASSERT_EQ(broken.error().messages.size(), 1u);
    EXPECT_FALSE(broken.error().messages[0].text.empty());

    // TOML forbids defining a key twice, so this fails as content and the second value does not
    // replace the first.
    auto duplicate = LoadTomlData("a = 1\na = 2\n");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_TRUE(duplicate.error().IsContentError());
}

// `count` bare names joined by dots: a.a.a...
std::string DottedNames(std::size_t count) {
    // A count of 3 gives a.a.a, and 0 gives an empty string.
    std::string names;
    for (std::size_t i = 0; i < count; ++i)
        names += i == 0 ? "a" : ".a";
    return names;
}

// `levels` inline tables, each under a key of `names` dotted names: x = {a.a = {a.a = ... 1}}.
std::string NamesInInlineTables(std::size_t levels, std::size_t names) {
    // For 2 levels of 2 names this gives x = {a.a = {a.a = 1}}. The nesting is 1 + levels * names,
    // here 5. The line break at the end lets a caller append another line.
    std::string document = "x = ";
    for (std::size_t i = 0; i < levels; ++i)
        document += "{" + DottedNames(names) + " = ";
    return document + "1" + std::string(levels, '}') + "\n";
}

// Dots and brackets where they make no level: in basic, literal and multi-line strings (an
// escaped quote, and content quotes right before the closing three, among them), in quoted keys,
// in comments, in numbers of an array that goes on over lines.
std::string DotsAndBracketsThatMakeNoLevel() {
    // 1000 names are far past the bound of 256, so the document would be refused if any one of
    // these places were counted.
    const std::string deep = "[" + DottedNames(1000) + "]";
    // In the c line the text opens with an escaped quote and two plain ones, and ends in five
    // quotes, of which two are content and three close it. The array d must close again at its
    // bracket despite the brackets in the comment.
    const std::string lines[] = {
        "a = \"" + std::string(1000, '[') + deep + "\"",
        "\"" + DottedNames(1000) + "\" = 'x.[{'",
        "# " + deep,
        "b = '''",
        deep,
        "'''",
        "c = \"\"\"\\\"\"\"" + deep + "\"\"\"\"\"",
        "d = [ # [[[",
        "  1.5, 2.5,",
        "]",
    };
    std::string document;
    for (const auto& line : lines)
        document += line + "\n";
    return document;
}

// The name serves both as the test's name and as its printed form, which keeps documents of up to
// 200,000 characters out of the test output.
struct NestingCase {
    friend void PrintTo(const NestingCase& c, std::ostream* out) { *out << c.name; }
    const char* name;
    std::string document;
    bool loads;
};

class TomlNestingTest : public ::testing::TestWithParam<NestingCase> {
protected:
    LocaleScope m_locale{zv::testing::kUtf8Locale};
};

// Every level a document's tables and arrays take counts, whichever way the text makes it; past
// the bound the document is refused as content, before the parser builds (and recurses over) it.
TEST_P(TomlNestingTest, IsRefusedAsContentPastTheBound) {
    const NestingCase& c = GetParam();
    const auto loaded = LoadTomlData(c.document);
    // When the outcome is not the expected one, the loader's first message is printed. The check
    // on loaded is needed because a successful result has no error to read.
    ASSERT_EQ(loaded.has_value(), c.loads)
        << (loaded ? std::string() : std::string(loaded.error().messages.at(0).text));
    if (!c.loads) {
        EXPECT_TRUE(loaded.error().IsContentError());
        ASSERT_EQ(loaded.error().messages.size(), 1u);
        EXPECT_EQ(loaded.error().messages[0].text, "Document nests deeper than 256 levels");
    }
}

// Each name, array and table of an array counts as one level. A header of 255 names plus x makes
// 256 and loads, plus x.y makes 257 and fails. The double-bracket header adds a level for the
// array's element: 255 + 1 + 1 = 257. 100 inline tables of 3 names make 1 + 300 = 301. In the last
// bound case the lines reach 1 + 127 * 2 = 255 and 1 + 255 = 256.
INSTANTIATE_TEST_SUITE_P(
    Documents, TomlNestingTest,
    ::testing::Values(
        NestingCase{"dotted names at the bound", DottedNames(256) + " = 1\n", true},
        NestingCase{"dotted names past the bound", DottedNames(257) + " = 1\n", false},
        NestingCase{"a key below a header at the bound", "[" + DottedNames(255) + "]\nx = 1\n", true},
        NestingCase{"a key below a header past the bound", "[ " + DottedNames(255) + " ]\nx.y = 1\n", false},
        NestingCase{"a table of an array one below its header", "[[" + DottedNames(255) + "]]\nx = 1\n", false},
        NestingCase{"a header of a hundred thousand names", "[" + DottedNames(100000) + "]\nx = 1\n", false},
        NestingCase{"a key of a hundred thousand names", DottedNames(100000) + " = 1\n", false},
        NestingCase{"dotted names in inline tables the parser allows", NamesInInlineTables(100, 3), false},
        NestingCase{"inline tables and arrays at the bound",
                    NamesInInlineTables(127, 2) + "y = " + std::string(255, '[') + "1" + std::string(255, ']') + "\n",
                    true},
        NestingCase{"dots and brackets in strings, quoted keys and comments", DotsAndBracketsThatMakeNoLevel(), true}),
    [](const auto& info) { return zv::testing::TestName(info.param.name); });

TEST(TomlLoaderLocaleTest, NonAsciiTextLoadsInUtf8AndIsSkippedInTheCLocale) {
    // The bytes are the UTF-8 forms of accented letters, one in a value and two in a table name,
    // so both conversions are exercised.
    const std::string document = "name = \"caf\xC3\xA9\"\n[\"gr\xC3\xBC\xC3\x9F\"]\nx = 1\n";
    {
        LocaleScope utf8(zv::testing::kUtf8Locale);
        auto loaded = LoadTomlData(document);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->values.at(K("name")), Value("caf\xC3\xA9"));
        EXPECT_TRUE(loaded->values.contains(K("gr\xC3\xBC\xC3\x9F/x")));
        EXPECT_TRUE(loaded->warnings.empty());
    }
    {
        LocaleScope c(zv::testing::kCLocale);
        auto loaded = LoadTomlData(document);
        ASSERT_TRUE(loaded.has_value());
        // The table's name cannot be converted, so x below it is lost as well, though x itself is
        // ASCII. The key name is ASCII too, but its value is not.
        EXPECT_TRUE(loaded->values.empty());
        // Warnings come in name order, not document order: the table starting with g precedes
        // name, which stands first in the text.
        EXPECT_EQ(Texts(loaded->warnings), (std::vector<std::string>{"Key gr\xC3\xBC\xC3\x9F is not valid utf-8",
                                                                     "Failed to convert value for key name"}));
    }
}

}  // namespace
}  // namespace sarvik::config
