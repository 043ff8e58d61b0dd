// Locale: en_US.UTF-8 unless a test says otherwise.
#include "sarvik/config/JsonLoader.h"

#include <gtest/gtest.h>

#include "sarvik/config/tests/TestSupport.h"

#include "sarvik/config/Error.h"
#include "sarvik/config/MemoryStorage.h"
#include "testing/Files.h"
#include "testing/LocaleScope.h"
#include "testing/TempFolder.h"

namespace sarvik::config {
namespace {

using testing::K;
using testing::Texts;

using zv::testing::LocaleScope;

// Checks how JSON text turns into a flat map from key path to value, and which documents are
// refused whole. Text in memory and files in a temporary folder go through two loading functions,
// and both give either values with warnings or an error with a code and messages. A member that
// cannot be converted costs only itself and a warning, while bad syntax, a root that is no object,
// a number too large for a double or too deep nesting fails the load. The locale is part of the
// input, so it is set before each load.
const char* const kFixture = R"({
  "Log": {"Level": "debug", "Rotate": 5, "Depth": -5, "Ratio": 5.0},
  "huge": 18446744073709551616,
  "list": [1, -1, 1.5, "x", true, null, [2]],
  "objects": [{"a": 1}],
  "nothing": null,
  "a/b": {"c": false}
})";

class JsonLoaderTest : public ::testing::Test {
protected:
    LocaleScope m_locale{zv::testing::kUtf8Locale};
};

TEST_F(JsonLoaderTest, FixtureBecomesFlatEntries) {
    zv::testing::TempFolder folder;
    zv::testing::WriteFile(folder / "agent.json", kFixture);
    auto loaded = LoadJsonFile(folder / "agent.json");
    ASSERT_TRUE(loaded.has_value());
    const auto& values = loaded->values;

    // An object has an entry of its own beside those of its members. Its value is a key holding
    // just the last segment: Log for Log, and b for a/b further down.
    EXPECT_EQ(values.at(K("Log")), Value(K("Log")));
    EXPECT_EQ(values.at(K("Log/Level")), Value("debug"));
    // The number type follows the text: 5 is unsigned, -5 is signed, and 5.0 stays a double
    // although it is whole.
    EXPECT_EQ(values.at(K("Log/Rotate")), Value(std::uint64_t{5}));
    EXPECT_EQ(values.at(K("Log/Depth")), Value(std::int64_t{-5}));
    EXPECT_EQ(values.at(K("Log/Ratio")), Value(5.0));
    // This is 2^64, one more than the largest unsigned 64-bit integer, so it falls back to a
    // double.
    EXPECT_EQ(values.at(K("huge")), Value(18446744073709551616.0));
    // An array stays one entry with its nested arrays inside, and a null element becomes an empty
    // value in its place.
    EXPECT_EQ(values.at(K("list")),
              Value(Array{Value(std::uint64_t{1}), Value(std::int64_t{-1}), Value(1.5), Value("x"), Value(true),
                          Value(), Value(Array{Value(std::uint64_t{2})})}));
    EXPECT_TRUE(values.at(K("nothing")).IsEmpty());
    EXPECT_EQ(values.at(K("a/b")), Value(K("b")));
    EXPECT_EQ(values.at(K("a/b/c")), Value(false));
    // One object inside the array makes the whole member unusable, so there is neither an entry
    // nor a part of one.
    EXPECT_FALSE(values.contains(K("objects")));
    EXPECT_EQ(Texts(loaded->warnings), (std::vector<std::string>{"Failed to convert value for key objects"}));
    // Log and its four members make five; huge, list, nothing, a/b and a/b/c make ten.
    EXPECT_EQ(values.size(), 10u);

    // A member named a/b makes two segments without an entry a, so the root does not list it.
    auto storage = CreateMemoryStorage(values, "", {});
    for (auto it = storage->Iterate(Key()).value(); it != storage->end(); ++it)
        EXPECT_NE(it->first.GetPath(), "a/b");
}

TEST_F(JsonLoaderTest, RootMustBeAnObject) {
    auto empty = LoadJsonData("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->values.empty());
    // Each of these is valid JSON, so the refusal comes from the kind of root and not from the
    // parser.
    for (const char* document : {"[]", "\"text\"", "5", "true", "null"}) {
        auto loaded = LoadJsonData(document);
        ASSERT_FALSE(loaded.has_value()) << document;
        EXPECT_TRUE(loaded.error().IsContentError());
        EXPECT_EQ(Texts(loaded.error().messages),
                  (std::vector<std::string>{"Document root is not a valid JSON Object"}));
    }
}

TEST_F(JsonLoaderTest, SyntaxErrorsAndCommentsFailWithTheParserText) {
    for (const char* document : {"{", "{\"a\": 1} // note", "/* x */ {}", ""}) {
        auto loaded = LoadJsonData(document);
        ASSERT_FALSE(loaded.has_value()) << document;
        // A content error carries the code 0, since no system call failed; the reason is in the
        // message.
        EXPECT_EQ(loaded.error().code, std::error_code(0, std::system_category()));
        ASSERT_EQ(loaded.error().messages.size(), 1u);
        EXPECT_NE(loaded.error().messages[0].text.find("parse error"), std::string::npos);
    }
    zv::testing::TempFolder folder;
    auto missing = LoadJsonFile(folder / "absent.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::file_exists));
    EXPECT_TRUE(missing.error().messages.empty());
}

TEST_F(JsonLoaderTest, NumbersBeyondADoubleFailTheLoadWithTheParserText) {
    // The largest double is about 1.8e308, so each of these overflows, whether at the top, in an
    // array or in a nested object.
    for (const char* document : {R"({"a":1e400})", R"({"a":[-1e309]})", R"({"a":{"b":1E+99999}})"}) {
        auto loaded = LoadJsonData(document);
        ASSERT_FALSE(loaded.has_value()) << document;
        EXPECT_TRUE(loaded.error().IsContentError());
        ASSERT_EQ(loaded.error().messages.size(), 1u);
        EXPECT_NE(loaded.error().messages[0].text.find("number overflow"), std::string::npos)
            << loaded.error().messages[0].text;
    }
    zv::testing::TempFolder folder;
    zv::testing::WriteFile(folder / "agent.json", R"({"a":1e400})");
    auto fromFile = LoadJsonFile(folder / "agent.json");
    ASSERT_FALSE(fromFile.has_value());
    EXPECT_TRUE(fromFile.error().IsContentError());
}

TEST_F(JsonLoaderTest, NestingIsBoundedAt512Levels) {
    // The arrays sit inside one object, so the document is one level deeper than the number
    // passed.
    const auto nested = [](std::size_t arrays) {
        return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    auto deepest = LoadJsonData(nested(511));  // with the root object, 512 levels
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(deepest->values.size(), 1u);
    // 512 arrays and the root make 513 levels, the first depth refused. The very deep case must
    // end in the same message and not exhaust the stack.
    for (std::size_t arrays : {512u, 200000u}) {
        auto loaded = LoadJsonData(nested(arrays));
        ASSERT_FALSE(loaded.has_value()) << arrays;
        EXPECT_TRUE(loaded.error().IsContentError());
        EXPECT_EQ(Texts(loaded.error().messages), (std::vector<std::string>{"Document nests deeper than 512 levels"}));
    }
    // Reaches the depth through objects instead of arrays, as each nested object would also
    // lengthen the key path.
    std::string objects;
    for (int i = 0; i < 200000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(200000, '}');
    EXPECT_FALSE(LoadJsonData(objects).has_value());
}

// Stands outside the fixture, which would set the UTF-8 locale. The first member is lost with
// everything below it because its name cannot be converted; the second has a usable name but not a
// usable value, hence the different warning.
TEST(JsonLoaderLocaleTest, NonAsciiTextIsSkippedInTheCLocale) {
    LocaleScope c(zv::testing::kCLocale);
    auto loaded = LoadJsonData("{\"caf\xC3\xA9\": {\"x\": 1}, \"name\": \"na\xC3\xAFve\", \"plain\": \"ok\"}");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->values.size(), 1u);
    EXPECT_EQ(loaded->values.at(K("plain")), Value("ok"));
    EXPECT_EQ(Texts(loaded->warnings),
              (std::vector<std::string>{"Key caf\xC3\xA9 is not valid utf-8", "Failed to convert value for key name"}));
}

}  // namespace
}  // namespace sarvik::config
