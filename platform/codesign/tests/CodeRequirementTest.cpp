/*
 * Pins down the requirement language that CodeRequirement::parse reads, from both sides. One table
 * pairs texts that must parse with a common name and the answer expected from
 * acceptsLeafCommonName; the other holds texts that must be refused with a reason. Each row runs
 * as a test of its own, so a new rule of the language is covered by adding a row to the table it
 * belongs to.
 */
#include "platform/codesign/CodeRequirement.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace platform::codesign {
namespace {

// accepted is the answer for the name, not for the text: a row whose text does not parse fails
// either way, so such texts belong in the refusal table.
struct AcceptCase {
    const char* name;
    const char* text;
    const char* commonName;
    bool accepted;

    // CTest's names of the cases carry the printed case: its name, not its bytes, which hold
    // addresses that change from build to build.
    friend void PrintTo(const AcceptCase& acceptCase, std::ostream* out) { *out << acceptCase.name; }
};

// Names made of the case, so test names stay put between builds and say what each case is.
std::string CaseName(const ::testing::TestParamInfo<AcceptCase>& info) {
    return info.param.name;
}

// The words of the text joined by '_', then the case's place, so that two texts alike in their
// words still differ and no name is a bare number.
std::string TextName(const ::testing::TestParamInfo<const char*>& info) {
    // GoogleTest wants unique names of letters, digits and underscores. A run of other characters
    // becomes one '_' and a leading run vanishes: "!anchor trusted" in place 8 gives
    // anchor_trusted_case8, and the empty text in place 0 gives case0.
    std::string name;
    for (const char* at = info.param; *at != '\0'; ++at) {
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        if (std::isalnum(static_cast<unsigned char>(*at)) != 0) {
            name += *at;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    if (!name.empty() && name.back() != '_') {
        name += '_';
    }
    return name + "case" + std::to_string(info.index);
}

class CodeRequirementAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CodeRequirementAccepts, MatchesCommonNameAsWritten) {
    const auto& param = GetParam();
    std::string reason;
    const auto requirement = CodeRequirement::parse(param.text, &reason);
    ASSERT_TRUE(requirement) << param.text << ": " << reason;
    EXPECT_EQ(requirement->acceptsLeafCommonName(param.commonName), param.accepted)
        << param.text << " with " << param.commonName;
}

constexpr const char* kFull =
    R"(anchor apple generic and certificate leaf[subject.CN] = "*Tessarow*" and anchor trusted)";

constexpr const char* kTwoParts = R"(certificate leaf[subject.CN]="*A*" and certificate leaf[subject.CN]="*B*")";

// A pattern without a star must equal the whole name, so a trailing blank already fails. "Pre*"
// ties the start and "*fix" the end, which is why "A Pre" and "fixed" fail. Two certificate parts
// must both hold: "only A" has no B. A text with just an anchor puts no condition on the name, and
// extra blanks or a final newline do not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeRequirementAccepts,
    ::testing::Values(AcceptCase{"FullDeveloperId", kFull, "Developer ID Application: Tessarow (AB12)", true},
                      AcceptCase{"FullNameAlone", kFull, "Tessarow", true},
                      AcceptCase{"FullOtherName", kFull, "Developer ID Application: Tessarov (AB12)", false},
                      AcceptCase{"FullOtherCase", kFull, "developer id application: tessarow", false},
                      AcceptCase{"FullEmpty", kFull, "", false},
                      AcceptCase{"ExactSame", R"(certificate leaf[subject.CN] = "Exact")", "Exact", true},
                      AcceptCase{"ExactTrailingBlank", R"(certificate leaf[subject.CN] = "Exact")", "Exact ", false},
                      AcceptCase{"PrefixMatches", R"(certificate leaf[subject.CN] = "Pre*")", "Prefixed", true},
                      AcceptCase{"PrefixInside", R"(certificate leaf[subject.CN] = "Pre*")", "A Pre", false},
                      AcceptCase{"SuffixMatches", R"(certificate leaf[subject.CN] = "*fix")", "Suffix", true},
                      AcceptCase{"SuffixAtStart", R"(certificate leaf[subject.CN] = "*fix")", "fixed", false},
                      AcceptCase{"BothParts", kTwoParts, "A and B", true},
                      AcceptCase{"OnePart", kTwoParts, "only A", false},
                      AcceptCase{"AnchorOnly", "  anchor   trusted\n", "anything", true}),
    CaseName);

// Either anchor form sets the flag; a text with only a certificate part still parses but leaves it
// false.
TEST(CodeRequirement, RecordsThatTheAnchorIsNamed) {
    EXPECT_TRUE(CodeRequirement::parse("anchor apple generic")->namesTrustAnchor());
    EXPECT_TRUE(CodeRequirement::parse("anchor trusted")->namesTrustAnchor());
    EXPECT_FALSE(CodeRequirement::parse(R"(certificate leaf[subject.CN] = "X")")->namesTrustAnchor());
}

class CodeRequirementRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(CodeRequirementRefuses, TextOutsideTheLanguage) {
    std::string reason;
    EXPECT_FALSE(CodeRequirement::parse(GetParam(), &reason)) << GetParam();
    EXPECT_FALSE(reason.empty()) << GetParam();
}

// The rows cover unfinished or wrongly joined parts, operators other than "and", and fields other
// than the leaf's subject.CN. A pattern of stars alone would hold for any name, so it is refused,
// as is a star between letters. Keywords are case sensitive.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeRequirementRefuses,
    ::testing::Values("", "   ", "anchor", "anchor apple", "anchor apple generic and", "and anchor trusted",
                      "anchor trusted or anchor apple generic", "anchor trusted and (anchor apple generic)",
                      "!anchor trusted", "not anchor trusted", "anchor apple generic anchor trusted",
                      R"(identifier "com.example.tool")", R"(certificate root[subject.CN] = "X")",
                      R"(certificate leaf[subject.O] = "X")", R"(certificate leaf[subject.CN] ~ "X")",
                      R"(certificate leaf[subject.CN] = X)", R"(certificate leaf[subject.CN] = "unterminated)",
                      R"(certificate leaf[subject.CN] = "")", R"(certificate leaf[subject.CN] = "*")",
                      R"(certificate leaf[subject.CN] = "**")", R"(certificate leaf[subject.CN] = "a*b")",
                      R"(certificate leaf[subject.CN] = "a\"b")", R"(anchor trusted; anchor apple generic)",
                      "ANCHOR TRUSTED"),
    TextName);

}  // namespace
}  // namespace platform::codesign
