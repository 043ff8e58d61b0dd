/*
 * Checks that a status prints as its name through fmt, that string format fields apply to that
 * name, and that Success, but not Complete, counts as success.
 */
#include "src/lib/utils/TlmStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(TlmStatus, FormatsNamesAndUnknownValues) {
    EXPECT_EQ(fmt::format("{}", TlmStatus::Success), "Success");
    EXPECT_EQ(fmt::format("{}", TlmStatus::InvalidEvent), "InvalidEvent");
    EXPECT_EQ(fmt::format("{}", TlmStatus::NoValue), "NoValue");
    EXPECT_EQ(fmt::format("{}", TlmStatus::TooManyRequests), "TooManyRequests");
    // Values without a name, including one with all 32 bits set, must still format to a fixed text
    // instead of failing.
    EXPECT_EQ(fmt::format("{}", static_cast<TlmStatus>(18)), "<unknown>");
    EXPECT_EQ(fmt::format("{}", static_cast<TlmStatus>(31)), "<unknown>");
    EXPECT_EQ(fmt::format("{}", static_cast<TlmStatus>(0xFFFFFFFF)), "<unknown>");
}

TEST(TlmStatus, HonoursTheStringFormatField) {
    EXPECT_EQ(fmt::format("{:>16}", TlmStatus::Timeout), "         Timeout");
    EXPECT_EQ(fmt::format("{:*<9}", TlmStatus::Empty), "Empty****");
    EXPECT_EQ(fmt::format("{:.4}", TlmStatus::Unexpected), "Unex");
    // Width and precision come from the arguments: the name is cut to 3 characters, then padded to
    // 6.
    EXPECT_EQ(fmt::format("{:>{}.{}}", TlmStatus::NotFound, 6, 3), "   Not");
    EXPECT_EQ(fmt::format(L"{:>8}", TlmStatus::Timeout), L" Timeout");
}

TEST(TlmStatus, OnlySuccessIsSuccess) {
    EXPECT_TRUE(TlmSuccess(TlmStatus::Success));
    EXPECT_FALSE(TlmSuccess(TlmStatus::Complete));
    EXPECT_FALSE(TlmSuccess(TlmStatus::Unexpected));
    EXPECT_FALSE(TlmSuccess(static_cast<TlmStatus>(18)));
}

}  // namespace
