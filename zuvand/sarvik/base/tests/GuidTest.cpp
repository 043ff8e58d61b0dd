/*
 * Pins the two text forms of a GUID, the one from GuidToString and the one from fmt, digit for
 * digit.
 */
#include "sarvik/base/Guid.h"

#include <gtest/gtest.h>

namespace {

TEST(Guid, BothFormsOfTheZeroGuid) {
    const _GUID zero{};
    EXPECT_EQ(sarvik::GuidToString(zero), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(fmt::format("{}", zero), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, UpperCaseForStorageLowerCaseForLogs) {
    // 0x12 and the bytes 0x00, 0x01 and 0x0a show that leading zeros are kept.
    const _GUID guid{0x12, 0xabcd, 0xEF01, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x0a, 0xff}};
    EXPECT_EQ(sarvik::GuidToString(guid), "00000012-ABCD-EF01-DEAD-BEEF00010AFF");
    EXPECT_EQ(fmt::format("{}", guid), "00000012-abcd-ef01-dead-beef00010aff");
}

TEST(Guid, FormatFieldIsAcceptedAndIgnored) {
    const _GUID guid{0xffffffff, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(fmt::format("[{:>50.3}]", guid), "[ffffffff-0001-0002-0304-05060708090a]");
}

}  // namespace
