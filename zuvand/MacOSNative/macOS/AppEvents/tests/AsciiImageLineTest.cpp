// The hand reading of a code-image line against the image pattern itself, line by line: the same
// match or none, the same name, version and path, on the lines reports hold and on lines made to
// catch a greedy group taken short or long.
#include "MacOSNative/macOS/AppEvents/AsciiImageLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/regex/Regex.h"

namespace macosnative {
namespace {

struct Groups {
    std::string name, version, path;
    bool operator==(const Groups&) const = default;
};

std::ostream& operator<<(std::ostream& out, const std::optional<Groups>& groups) {
    return groups ? out << "{" << groups->name << " | " << groups->version << " | " << groups->path << "}"
                  : out << "no match";
}

std::optional<Groups> ByPattern(std::string_view line) {
    static const auto pattern = platform::regex::Regex::compile(
        R"(^0x[a-f0-9]+\s+-\s+0x[a-f0-9]+\s+\+?(\S+)\s+\((.+)\)\s+<.+>\s+(.+))", {.caseInsensitive = true});
    const auto match = pattern->firstMatch(line);
    if (!match) {
        return std::nullopt;
    }
    return Groups{std::string(match->group(1)), std::string(match->group(2)), std::string(match->group(3))};
}

std::optional<Groups> ByHand(std::string_view line) {
    const auto image = AsciiImageLine::read(line);
    if (!image) {
        return std::nullopt;
    }
    return Groups{std::string(image->name), std::string(image->version), std::string(image->path)};
}

TEST(AsciiImageLine, ReadsEveryLineAsTheImagePatternDoes) {
    const std::vector<std::string> lines{
        // As reports write them.
        "0x10a2b3000 -        0x10a2c4fff +com.example.foo (1.2 - 34) <ABCDEF01-2345> /Applications/Foo.app/Foo",
        "0x7ff81a2b0000 -     0x7ff81a2e8fff libsystem_kernel.dylib (8020.141.5) <1111> /usr/lib/system/k.dylib",
        "0X7FF8 - 0XABCDEF com.apple.AppKit (6.9 - 2299.77.100) <0A1B> /System/Library/Frameworks/AppKit",
        "0x1\t-\t0x2\tname\t(v)\t<i>\tpath with spaces",
        "0x1 - 0x2 + (1) <2> /lone/plus",
        "0x1 - 0x2 ++twice (1) <2> /p",
        // Greedy groups: the last ")" and ">" that what follows allows.
        "0x1 - 0x2 n (a) (b) <c> <d> /p (e) <f> g",
        "0x1 - 0x2 n (a) <b> c) <d>",
        "0x1 - 0x2 n (a) <b> c) <d> e",
        "0x1 - 0x2 n (a)) <<b>> > /p>q",
        "0x1 - 0x2 n (a) <b>\x0b\x0c/p",
        "0x1 - 0x2 n ((a)) <b> /p",
        // What the pattern refuses.
        "0x1 - 0x2 n () <b> /p",
        "0x1 - 0x2 n (a) <> /p",
        "0x1 - 0x2 n (a) <b>",
        "0x1 - 0x2 n (a)<b> /p",
        "0x1 - 0x2 n(a) <b> /p",
        "0x1 - 0x2 n (a) b /p",
        "0x - 0x2 n (a) <b> /p",
        "0x1- 0x2 n (a) <b> /p",
        "0x1 -0x2 n (a) <b> /p",
        "0x1 - 0x2",
        "0x1 - 0x2 ",
        "0x1 - 0x2 n",
        "0x1 - 0xg n (a) <b> /p",
        "1x1 - 0x2 n (a) <b> /p",
        "0x1 - 0x2 n (a) <b> /p\x01",
        "",
        "0",
        "0x",
    };
    for (const auto& line : lines) {
        EXPECT_EQ(ByHand(line), ByPattern(line)) << line;
    }
}

// A long line of brackets that could each close a group: as the pattern reads it.
TEST(AsciiImageLine, ALineOfManyBracketsReadsAsThePatternDoes) {
    for (const std::string piece : {") <> )>", ")<)>", ") < >x", "> ) <"}) {
        std::string line = "0x1 - 0x2 n (";
        for (int i = 0; i < 2000; ++i) {
            line += piece;
        }
        EXPECT_TRUE(ByHand(line) == ByPattern(line)) << piece;
        line += ") <b> /p";
        EXPECT_TRUE(ByHand(line) == ByPattern(line)) << piece;
    }
}

}  // namespace
}  // namespace macosnative
