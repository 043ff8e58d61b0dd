/*
 * Runs the mode formatter over a table of raw values and format strings, checking both the text
 * and that the usual string options such as width, fill, alignment and precision apply to it.
 */
#include "src/lib/lumoLocalConfig/LumoMode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/TestName.h"

namespace {

struct ModeCase {
    // GoogleTest finds this by argument lookup and prints a case as its value and format instead
    // of raw bytes.
    friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.value << " \"" << c.format << '"'; }
    uint32_t value;
    const char* format;
    const char* expected;
};

// "Mode2", or with the format's conversion in words: "Mode2Left10", "Mode1StarRight5".
std::string CaseName(const ModeCase& c) {
    std::string words = "mode " + std::to_string(c.value) + " ";
    for (const char* p = c.format; *p != '\0'; ++p) {
        // Test names may not contain these symbols, so each becomes a word: for value 2, "{:<10}"
        // turns into "mode 2 {: left 10}" before TestName makes the name of it.
        const char* word = *p == '<'   ? " left "
                           : *p == '>' ? " right "
                           : *p == '^' ? " centred "
                           : *p == '.' ? " precision "
                           : *p == '*' ? " star "
                                       : nullptr;
        words += word != nullptr ? std::string(word) : std::string(1, *p);
    }
    return zv::testing::TestName(words);
}

class LumoModeFormat : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LumoModeFormat, PrintsItsTextWithTheStringField) {
    const ModeCase& c = GetParam();
    // The format comes from the table at run time, so fmt::runtime is needed to bypass the
    // compile-time check.
    EXPECT_EQ(fmt::format(fmt::runtime(c.format), static_cast<LumoMode>(c.value)), c.expected);
}

// "{:^18}" centres the 16 characters of "<Not Configured>" with one space on either side.
INSTANTIATE_TEST_SUITE_P(Values, LumoModeFormat,
                         ::testing::Values(ModeCase{0, "{}", "<Not Configured>"}, ModeCase{1, "{}", "UEM"},
                                           ModeCase{2, "{}", "Zenlith"}, ModeCase{3, "{}", "Disabled"},
                                           ModeCase{4, "{}", "<Not Configured>"}, ModeCase{7, "{}", "<Not Configured>"},
                                           ModeCase{0xFFFFFFFF, "{}", "<Not Configured>"},
                                           ModeCase{2, "{:<10}", "Zenlith   "}, ModeCase{1, "{:*>5}", "**UEM"},
                                           ModeCase{3, "{:.3}", "Dis"}, ModeCase{9, "{:^18}", " <Not Configured> "}),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
