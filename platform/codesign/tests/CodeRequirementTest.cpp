#include "platform/codesign/CodeRequirement.h"

#include <gtest/gtest.h>

namespace platform::codesign {
namespace {

struct AcceptCase {
    const char* text;
    const char* commonName;
    bool accepted;
};

class CodeRequirementAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CodeRequirementAccepts, MatchesCommonNameAsWritten) {
    const auto& param = GetParam();
    std::string reason;
    const auto requirement = CodeRequirement::Parse(param.text, &reason);
    ASSERT_TRUE(requirement) << param.text << ": " << reason;
    EXPECT_EQ(requirement->AcceptsLeafCommonName(param.commonName), param.accepted)
        << param.text << " with " << param.commonName;
}

constexpr const char* kFull =
    R"(anchor apple generic and certificate leaf[subject.CN] = "*Tessarow*" and anchor trusted)";

INSTANTIATE_TEST_SUITE_P(
    Table, CodeRequirementAccepts,
    ::testing::Values(
        AcceptCase{kFull, "Developer ID Application: Tessarow (AB12)", true}, AcceptCase{kFull, "Tessarow", true},
        AcceptCase{kFull, "Developer ID Application: Tessarov (AB12)", false},
        AcceptCase{kFull, "developer id application: tessarow", false}, AcceptCase{kFull, "", false},
        AcceptCase{R"(certificate leaf[subject.CN] = "Exact")", "Exact", true},
        AcceptCase{R"(certificate leaf[subject.CN] = "Exact")", "Exact ", false},
        AcceptCase{R"(certificate leaf[subject.CN] = "Pre*")", "Prefixed", true},
        AcceptCase{R"(certificate leaf[subject.CN] = "Pre*")", "A Pre", false},
        AcceptCase{R"(certificate leaf[subject.CN] = "*fix")", "Suffix", true},
        AcceptCase{R"(certificate leaf[subject.CN] = "*fix")", "fixed", false},
        AcceptCase{R"(certificate leaf[subject.CN]="*A*" and certificate leaf[subject.CN]="*B*")", "A and B", true},
        AcceptCase{R"(certificate leaf[subject.CN]="*A*" and certificate leaf[subject.CN]="*B*")", "only A", false},
        AcceptCase{"  anchor   trusted\n", "anything", true}));

TEST(CodeRequirement, RecordsThatTheAnchorIsNamed) {
    EXPECT_TRUE(CodeRequirement::Parse("anchor apple generic")->NamesTrustAnchor());
    EXPECT_TRUE(CodeRequirement::Parse("anchor trusted")->NamesTrustAnchor());
    EXPECT_FALSE(CodeRequirement::Parse(R"(certificate leaf[subject.CN] = "X")")->NamesTrustAnchor());
}

class CodeRequirementRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(CodeRequirementRefuses, TextOutsideTheLanguage) {
    std::string reason;
    EXPECT_FALSE(CodeRequirement::Parse(GetParam(), &reason)) << GetParam();
    EXPECT_FALSE(reason.empty()) << GetParam();
}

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
                      "ANCHOR TRUSTED"));

}  // namespace
}  // namespace platform::codesign
