/*
 * Exercises compiling and matching through the public interface: capture ranges, options, repeated
 * matches, errors and a long subject. Each test compiles its own patterns and compares results as
 * byte offsets, or as views into literals that stay alive for the whole test.
 */
#include "platform/regex/Regex.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::regex {
namespace {

TEST(Regex, GroupsAreRangesOfTheSubject) {
    const auto pattern = Regex::compile("^(/dev/disk[0-9]*)([a-z])?", {.caseInsensitive = true});
    ASSERT_TRUE(pattern.has_value());
    const auto match = pattern->firstMatch("/DEV/DISK10s2s1");
    ASSERT_TRUE(match.has_value());
    // The digits are taken greedily and the optional group takes one letter, so the match covers
    // 12 bytes and leaves "2s1" over: the pattern has no end anchor.
    EXPECT_EQ(match->group(0), "/DEV/DISK10s");
    EXPECT_EQ(match->group(1), "/DEV/DISK10");
    EXPECT_EQ(match->range(1), std::make_pair(std::size_t{0}, std::size_t{11}));
    EXPECT_EQ(match->groupCount(), 3u);
    EXPECT_FALSE(pattern->firstMatch("disk3").has_value());
}

TEST(Regex, AGroupOutsideTheMatchIsAbsent) {
    const auto pattern = Regex::compile("a(b)?(c)");
    const auto match = pattern->firstMatch("xac");
    ASSERT_TRUE(match.has_value());
    // Only range() tells a group that took no part from one that matched nothing; group() gives
    // empty text for both.
    EXPECT_EQ(match->range(1), std::nullopt);
    EXPECT_EQ(match->group(1), "");
    EXPECT_EQ(match->group(2), "c");
    EXPECT_EQ(match->begin(), 1u);
}

TEST(Regex, OptionsChangeLinesCaseAndDots) {
    EXPECT_FALSE(Regex::compile("^b$")->matches("a\nb\nc"));
    EXPECT_TRUE(Regex::compile("^b$", {.multiline = true})->matches("a\nb\nc"));
    EXPECT_FALSE(Regex::compile("a.b")->matches("a\nb"));
    EXPECT_TRUE(Regex::compile("a.b", {.dotMatchesLineBreaks = true})->matches("a\nb"));
    EXPECT_FALSE(Regex::compile("ABC")->matches("abc"));
    EXPECT_TRUE(Regex::compile("ABC", {.caseInsensitive = true})->matches("abc"));
}

TEST(Regex, AllMatchesStepOverEmptyOnesByWholeCharacters) {
    const auto words = Regex::compile("[a-z]+")->allMatches("ab, cd,e");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[2].group(0), "e");
    // Two characters of two bytes each give empty matches at bytes 0, 2 and 4. Stepping by single
    // bytes would give five.
    EXPECT_EQ(Regex::compile("x*")->allMatches("\xc3\xa9\xc3\xa9").size(), 3u);
}

TEST(Regex, ABadPatternSaysWhyAndInvalidTextNeverMatchesACharacter) {
    std::string error;
    EXPECT_FALSE(Regex::compile("a(b", {}, &error).has_value());
    EXPECT_NE(error.find("offset 3"), std::string::npos) << error;
    const auto any = Regex::compile("^.$");
    EXPECT_TRUE(any->matches("\xc3\xa9"));
    EXPECT_FALSE(any->matches("\xff"));
    EXPECT_TRUE(
        Regex::compile("b")->matches(std::string("a\xff"
                                                 "b")));
}

TEST(Regex, LongLinesMatchWithoutRecursion) {
    // 262144 characters, each a separate pass through the repeated group.
    const std::string line(1 << 18, 'a');
    const auto pattern = Regex::compile("^(a|b)*c?$");
    EXPECT_TRUE(pattern->matches(line));
}

}  // namespace
}  // namespace platform::regex
