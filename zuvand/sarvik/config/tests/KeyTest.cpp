// Locale: the C locale (keys compare ASCII letters without regard to case in every locale).
#include "sarvik/config/Key.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace sarvik::config {
namespace {

// Checks that a key behaves as a list of segments, whatever character separates them. Building a
// key drops empty segments, and comparison, hashing, conversion, joining and iteration then work
// on what is left. Equality ignores ASCII case and the choice of separator, and the hash has to
// agree with it for keys to work in unordered containers. The parent test is the exception, as it
// does respect case.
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
    // Only the given separator counts: "..a..b.." with a dot becomes a.b, while a.b with a slash
    // stays one segment. Spaces are ordinary characters and are kept.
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
    // Four letters against three: abc is a prefix of ABCD once case is ignored, so it sorts first.
    EXPECT_LT(Key("abc", '/').Compare(Key("ABCD", '/')), 0);

    const Key dotted("a.b", '.');
    EXPECT_EQ(dotted, Key("a/b", '/'));
    // Equal keys must hash alike, so the hash has to ignore case and separator just as the
    // comparison does.
    EXPECT_EQ(std::hash<Key>()(dotted), std::hash<Key>()(Key("A/B", '/')));
    EXPECT_EQ(std::hash<Key>()(Key("Log/Level", '/')), std::hash<Key>()(Key("log.level", '.')));
    EXPECT_EQ(dotted.Converted('/').GetPath(), "a/b");
    // Converting returns a new key and leaves the original with its own separator.
    EXPECT_EQ(dotted.GetPath(), "a.b");

    std::unordered_set<Key> keys{Key("Log/Level", '/')};
    EXPECT_TRUE(keys.contains(Key("LOG.level", '.')));
}

TEST(KeyTest, EqualityIsSymmetricAndEqualKeysHashAlike) {
    struct Case {
        Key a;
        Key b;
        bool equal;
    };
    // The length is passed because a plain C string would end at the zero byte and leave only "a".
    const std::string withNul("a\0b", 3);
    // Equality is decided segment by segment. "a.b/c" split at dots gives a and b/c, so it equals
    // "a:b/c" split at colons but not "a/b/c", which has three segments.
    const Case cases[] = {
        {Key("x.y", '/'), Key("x.y", '.'), false},  // one segment against two
        {Key("x/y", '.'), Key("x/y", '/'), false},
        {Key("x.y", '.'), Key("X/Y", '/'), true},
        {Key("a.b/c", '.'), Key("a/b/c", '/'), false},
        {Key("a.b/c", '.'), Key("a:b/c", ':'), true},
        {Key("aXb", 'X'), Key("a/b", '/'), true},
        {Key("aXb", 'x'), Key("axb", '/'), true},  // X is no separator there, only a letter
        {Key(withNul, '/'), Key(std::string("a\0c", 3), '/'), false},
        {Key(withNul, '/'), Key(std::string("A\0B", 3), '/'), true},
        {Key("a/b", '/'), Key("a/b/c", '/'), false},
        {Key(), Key("..", '.'), true},
        {Key(), Key("//", '.'), false},  // one segment: // holds no dot
    };
    const std::hash<Key> hash;
    for (const Case& c : cases) {
        const std::string label =
            c.a.GetPath() + " " + c.a.GetSeparator() + " / " + c.b.GetPath() + " " + c.b.GetSeparator();
        EXPECT_EQ(c.a == c.b, c.equal) << label;
        EXPECT_EQ(c.b == c.a, c.equal) << label;
        // Swapping the two keys must turn the sign of the comparison around, or ordered containers
        // would break.
        EXPECT_EQ(c.a.Compare(c.b) < 0, c.b.Compare(c.a) > 0) << label;
        // Only equal keys are checked, as different keys may share a hash.
        if (c.equal) {
            EXPECT_EQ(hash(c.a), hash(c.b)) << label;
        }
    }

    std::unordered_set<Key> keys{Key(withNul, '/')};
    // Differs from the first key only after the zero byte; a comparison that stopped there would
    // keep a single entry.
    keys.insert(Key(std::string("a\0c", 3), '/'));
    EXPECT_EQ(keys.size(), 2u);
}

TEST(KeyTest, ConvertingKeepsTheNormalForm) {
    struct Case {
        const char* text;
        char from;
        char to;
        const char* path;
        std::size_t segments;
    };
    // A target separator that was plain text inside a segment starts to split it. "a//b" is one
    // segment under a dot and becomes a/b with two under a slash, so the result has to be
    // normalised again.
    const Case cases[] = {
        {"a/", '.', '/', "a", 1},
        {"/a", '.', '/', "a", 1},
        {"a//b", '.', '/', "a/b", 2},
        {"a.b/", '/', '.', "a.b", 2},
        {"Log.Level", '.', '/', "Log/Level", 2},
        {"//", ':', '/', "", 0},
    };
    for (const Case& c : cases) {
        const Key converted = Key(c.text, c.from).Converted(c.to);
        EXPECT_EQ(converted.GetPath(), c.path) << c.text;
        EXPECT_EQ(converted.GetSeparator(), c.to);
        EXPECT_EQ(Segments(converted).size(), c.segments) << c.text;
        for (std::string_view segment : converted) {
            EXPECT_FALSE(segment.empty()) << c.text;
        }

        // Backwards from the end reaches the first segment in as many steps as there are.
        std::size_t steps = 0;
        // The bound on steps ends the loop even if stepping back never meets the beginning; the
        // count then exceeds the expected one and the check fails.
        for (auto it = converted.End(); it != converted.Begin() && steps <= c.segments; --it)
            ++steps;
        EXPECT_EQ(steps, c.segments) << c.text;
    }
}

TEST(KeyTest, ParentTestIsCaseSensitiveAndOneLevelDeep) {
    EXPECT_TRUE(Key("x", '/').IsParentKeyOf(Key("x/x", '/')));
    EXPECT_FALSE(Key("a", '/').IsParentKeyOf(Key("a/x/x", '/')));
    // Case matters here although the same spellings would compare equal as keys.
    EXPECT_FALSE(Key("Log", '/').IsParentKeyOf(Key("log/Level", '/')));
    EXPECT_TRUE(Key().IsParentKeyOf(Key("a", '/')));
    // The root is the parent of one-segment keys but not of itself.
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
    // The joined text is split by the separator of the left key, so its empty parts vanish. With a
    // dotted key the slash in b/c is plain text and adds just one segment.
    EXPECT_EQ((Key("Log", '/') / PlatformString("/Level//x/")).GetPath(), "Log/Level/x");
    const Key dotted = Key("a", '.') / PlatformString("b/c");
    EXPECT_EQ(dotted.GetPath(), "a.b/c");
    EXPECT_EQ(Segments(dotted), (std::vector<std::string>{"a", "b/c"}));
}

TEST(KeyTest, IteratesBothWays) {
    // Both segments have the same text, so iterators have to compare by position; comparing text
    // would take the second step for the first.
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
    // Stepping back at the first segment stays there.
    --back;
    EXPECT_EQ(*back, "one");
    EXPECT_EQ(back, three.Begin());
}

TEST(KeyTest, FormatsAsItsPath) {
    EXPECT_EQ(fmt::format("{}", Key("/Log/Level", '/')), "Log/Level");
    // The format options apply to the path: two characters in a width of six get four spaces in
    // front.
    EXPECT_EQ(fmt::format("[{:>6}]", Key("ab", '/')), "[    ab]");
}

}  // namespace
}  // namespace sarvik::config
