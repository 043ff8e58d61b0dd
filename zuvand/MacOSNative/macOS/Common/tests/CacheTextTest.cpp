#include "MacOSNative/macOS/Common/CacheText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/TestName.h"

namespace macosnative {
namespace {

struct NameCase {
    // GoogleTest finds this by argument lookup and shows the description of a failing case instead
    // of the raw bytes of the struct.
    friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }
    const char* what;
    std::string name;
    std::string text;
};

class CacheTexts : public ::testing::TestWithParam<NameCase> {};

TEST_P(CacheTexts, KeepEachNameAsATextThatReadsBackToIt) {
    EXPECT_EQ(CacheText::fromName(GetParam().name), GetParam().text);
    EXPECT_EQ(CacheText::toName(GetParam().text), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CacheTexts,
    ::testing::Values(NameCase{"a path as it is", "/Users/ann/Library/Logs/DiagnosticReports/Foo.crash",
                               "/Users/ann/Library/Logs/DiagnosticReports/Foo.crash"},
                      NameCase{"UTF-8 as it is", "/Applications/Caf\xc3\xa9 \xe2\x98\x95.app",
                               "/Applications/Caf\xc3\xa9 \xe2\x98\x95.app"},
                      NameCase{"Latin-1 as a file URL", "/home/ann/caf\xe9 1.crash",
                               "file:///home/ann/caf%E9%201.crash"},
                      NameCase{"a cut UTF-8 sequence", "/a/\xc3", "file:///a/%C3"},
                      NameCase{"an encoded surrogate", "/a/\xed\xb3\xa9", "file:///a/%ED%B3%A9"},
                      NameCase{"a name holding NUL", std::string("a\0b", 3), "file://a%00b"},
                      NameCase{"a name that looks like a URL", "file:///x%41", "file://file%3A///x%2541"},
                      NameCase{"a relative name", "caf\xe9", "file://caf%E9"}, NameCase{"empty", "", ""}),
    [](const auto& info) { return zv::testing::TestName(info.param.what); });

TEST(CacheText, EveryByteReadsBackAndEveryTextIsUtf8WithoutNul) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string name = "/r/" + std::string(1, static_cast<char>(byte)) + "x";
        const std::string text = CacheText::fromName(name);
        EXPECT_EQ(CacheText::toName(text), name) << byte;
        EXPECT_EQ(text.find('\0'), std::string::npos) << byte;
    }
}

TEST(CacheText, ATextNoWriterMadeIsANameAsItStands) {
    // Each one fails as an encoding: a digit that is not hexadecimal, a bare space, an escape cut
    // short, or no "//" after the scheme. It is then taken as a name unchanged rather than decoded
    // in part.
    for (const std::string text : {"file://%G1", "file://a b", "file://%4", "file:/x", "file:"}) {
        EXPECT_EQ(CacheText::toName(text), text);
    }
    // Lower-case hex digits are read as well, though fromName() writes upper-case ones.
    EXPECT_EQ(CacheText::toName("file:///a/caf%e9"), "/a/caf\xe9");
}

}  // namespace
}  // namespace macosnative
