// Locale: the C locale (keys compare ASCII letters without regard to case in every locale).
#include "sarvik/config/Key.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace sarvik::config {
namespace {

std::vector<std::string> Segments(const Key& key) {
    std::vector<std::string> segments;
    for (std::string_view segment : key)
        segments.emplace_back(segment);
    return segments;
}

TEST(KeyTest, NormalisesSeparatorRunsAndEnds) {
    struct Case {
        const char* text;
        char separator;
        const char* path;
    };
    const Case cases[] = {
        {"/a//b/", '/', "a/b"},
        {"//Log///Level/", '/', "Log/Level"},
        {"//", '/', ""},
        {"/", '/', ""},
        {"", '/', ""},
        {"a.b", '/', "a.b"},
        {"..a..b..", '.', "a.b"},
        {" a / b ", '/', " a / b "},
    };
    for (const Case& c : cases) {
        const Key key(c.text, c.separator);
        EXPECT_EQ(key.GetPath(), c.path) << c.text;
        EXPECT_EQ(key.GetSeparator(), c.separator);
    }
    EXPECT_EQ(Segments(Key("/a//b/", '/')), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Key("//", '/').IsRoot());
}

TEST(KeyTest, ComparesWithoutCaseAndAcrossSeparators) {
    const Key mixed("A/b", '/');
    EXPECT_EQ(mixed.GetPath(), "A/b");
    EXPECT_EQ(mixed, Key("a/B", '/'));
    EXPECT_NE(mixed, Key("a/c", '/'));
    EXPECT_LT(Key("abc", '/').Compare(Key("ABCD", '/')), 0);

    const Key dotted("a.b", '.');
    EXPECT_EQ(dotted, Key("a/b", '/'));
    EXPECT_EQ(std::hash<Key>()(dotted), std::hash<Key>()(Key("A/B", '/')));
    EXPECT_EQ(std::hash<Key>()(Key("Log/Level", '/')), std::hash<Key>()(Key("log.level", '.')));
    EXPECT_EQ(dotted.Converted('/').GetPath(), "a/b");
    EXPECT_EQ(dotted.GetPath(), "a.b");

    std::unordered_set<Key> keys{Key("Log/Level", '/')};
    EXPECT_TRUE(keys.contains(Key("LOG.level", '.')));
}

TEST(KeyTest, ParentTestIsCaseSensitiveAndOneLevelDeep) {
    EXPECT_TRUE(Key("x", '/').IsParentKeyOf(Key("x/x", '/')));
    EXPECT_FALSE(Key("a", '/').IsParentKeyOf(Key("a/x/x", '/')));
    EXPECT_FALSE(Key("Log", '/').IsParentKeyOf(Key("log/Level", '/')));
    EXPECT_TRUE(Key().IsParentKeyOf(Key("a", '/')));
    EXPECT_FALSE(Key().IsParentKeyOf(Key()));
    EXPECT_FALSE(Key("a", '/').IsParentKeyOf(Key("a", '/')));
    EXPECT_TRUE(Key("a.b", '.').IsParentKeyOf(Key("a/b/c", '/')));
}

TEST(KeyTest, LeafAndJoin) {
    EXPECT_EQ(Key("a/b/c", '/').LeafKey().GetPath(), "c");
    EXPECT_EQ(Key("c", '/').LeafKey().GetPath(), "c");
    EXPECT_TRUE(Key().LeafKey().IsRoot());

    EXPECT_EQ((Key() / PlatformString("Log")).GetPath(), "Log");
    EXPECT_EQ((Key("Log", '/') / PlatformString("")).GetPath(), "Log");
    EXPECT_EQ((Key("Log", '/') / PlatformString("/Level//x/")).GetPath(), "Log/Level/x");
    const Key dotted = Key("a", '.') / PlatformString("b/c");
    EXPECT_EQ(dotted.GetPath(), "a.b/c");
    EXPECT_EQ(Segments(dotted), (std::vector<std::string>{"a", "b/c"}));
}

TEST(KeyTest, IteratesBothWays) {
    const Key repeated("a/a", '/');
    auto it = repeated.Begin();
    ASSERT_NE(it, repeated.End());
    EXPECT_EQ(*it, "a");
    ++it;
    ASSERT_NE(it, repeated.End());
    EXPECT_EQ(*it, "a");
    ++it;
    EXPECT_EQ(it, repeated.End());

    const Key root;
    EXPECT_EQ(root.Begin(), root.End());
    EXPECT_TRUE(Segments(root).empty());

    const Key three("one/two/three", '/');
    auto back = three.End();
    --back;
    EXPECT_EQ(*back, "three");
    --back;
    EXPECT_EQ(*back, "two");
    --back;
    EXPECT_EQ(*back, "one");
    --back;
    EXPECT_EQ(*back, "one");
    EXPECT_EQ(back, three.Begin());
}

TEST(KeyTest, FormatsAsItsPath) {
    EXPECT_EQ(fmt::format("{}", Key("/Log/Level", '/')), "Log/Level");
    EXPECT_EQ(fmt::format("[{:>6}]", Key("ab", '/')), "[    ab]");
}

}  // namespace
}  // namespace sarvik::config
