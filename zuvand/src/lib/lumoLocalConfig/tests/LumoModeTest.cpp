#include "src/lib/lumoLocalConfig/LumoMode.h"

#include <gtest/gtest.h>

namespace {

struct ModeCase {
    uint32_t value;
    const char* format;
    const char* expected;
};

class LumoModeFormat : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LumoModeFormat, PrintsItsTextWithTheStringField) {
    const ModeCase& c = GetParam();
    EXPECT_EQ(fmt::format(fmt::runtime(c.format), static_cast<LumoMode>(c.value)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, LumoModeFormat,
                         ::testing::Values(ModeCase{0, "{}", "<Not Configured>"}, ModeCase{1, "{}", "UEM"},
                                           ModeCase{2, "{}", "Zenlith"}, ModeCase{3, "{}", "Disabled"},
                                           ModeCase{4, "{}", "<Not Configured>"}, ModeCase{7, "{}", "<Not Configured>"},
                                           ModeCase{0xFFFFFFFF, "{}", "<Not Configured>"},
                                           ModeCase{2, "{:<10}", "Zenlith   "}, ModeCase{1, "{:*>5}", "**UEM"},
                                           ModeCase{3, "{:.3}", "Dis"}, ModeCase{9, "{:^18}", " <Not Configured> "}));

}  // namespace
