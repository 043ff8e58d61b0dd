#include "src/lib/utils/GuidUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace telemetry::guidutils {
namespace {

TEST(GuidUtils, NewGuidsAreRandomVersionFourIdentifiers) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const _GUID guid = NewGuid();
        uint8_t bytes[16];
        std::memcpy(bytes, &guid, sizeof bytes);
        EXPECT_EQ(bytes[6] >> 4, 4);
        EXPECT_EQ(bytes[8] >> 6, 2);
        seen.insert(GuidToString(guid));
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(GuidUtils, PrintsUpperCaseText) {
    const _GUID guid{0x1234, 0xabcd, 0x00ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(GuidToString(guid), "00001234-ABCD-00EF-FEDC-BA9876543210");
}

TEST(GuidUtils, ParsesTextOfEitherCaseBackToTheSameBytes) {
    const _GUID guid = NewGuid();
    _TlmUuid parsed{};
    ASSERT_TRUE(StringToTlmUuid(GuidToString(guid), parsed));
    EXPECT_EQ(TlmUuidToGuid(parsed), guid);

    ASSERT_TRUE(StringToTlmUuid("00001234-abcd-00ef-fedc-ba9876543210 and more", parsed));
    const _GUID expected{0x1234, 0xabcd, 0x00ef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(TlmUuidToGuid(parsed), expected);
}

TEST(GuidUtils, ParsesWideText) {
    _TlmUuid parsed{};
    ASSERT_TRUE(WstringToTlmUuid(L"00001234-ABCD-00EF-FEDC-BA9876543210", parsed));
    EXPECT_EQ(GuidToString(TlmUuidToGuid(parsed)), "00001234-ABCD-00EF-FEDC-BA9876543210");
    EXPECT_FALSE(WstringToTlmUuid(L"00001234-ABCD", parsed));
}

TEST(GuidUtils, IncompleteTextLeavesTheOutputUnchanged) {
    _TlmUuid parsed{};
    std::memset(&parsed, 0x5A, sizeof parsed);
    const _TlmUuid before = parsed;
    for (const char* text :
         {"00001234-ABCD-00EF-FEDC-BA98765432", "", "00001234-ABCD", "zz001234-ABCD-00EF-FEDC-BA9876543210"}) {
        EXPECT_FALSE(StringToTlmUuid(text, parsed)) << text;
        EXPECT_EQ(std::memcmp(&parsed, &before, sizeof parsed), 0) << text;
    }
}

}  // namespace
}  // namespace telemetry::guidutils
