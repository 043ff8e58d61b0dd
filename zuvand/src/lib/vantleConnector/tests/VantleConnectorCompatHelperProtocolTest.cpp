/*
 * Checks the fixed endpoint identifier and the JSON replies built from a status and the agent's
 * bytes. Replies are compared as whole strings, so member order, spacing and escaping are all part
 * of what is held fixed.
 */
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace telemetry {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(VantleConnectorCompatHelperProtocolTest, EndpointIsStoredWithItsFirstThreeGroupsLittleEndian) {
    // The first group is a 32-bit number and the next two are 16-bit ones, so their bytes are
    // reversed: A44A093D is stored as 3D 09 4A A4. The last eight bytes keep their written order.
    const uint8_t expected[16] = {0x3D, 0x09, 0x4A, 0xA4, 0xEC, 0xDC, 0x4C, 0x46,
                                  0xB8, 0x09, 0xD3, 0x44, 0xDB, 0xEA, 0x3D, 0xF8};
    EXPECT_EQ(std::memcmp(&g_vantleConnectorCompatGUID, expected, 16), 0);
    EXPECT_EQ(sarvik::GuidToString(g_vantleConnectorCompatGUID), "A44A093D-DCEC-464C-B809-D344DBEA3DF8");
}

TEST(VantleConnectorCompatHelperProtocolTest, ReplyIsCompactWithSortedMembers) {
    struct Case {
        TlmStatus status;
        std::string data;
        std::string reply;
    };
    // data is a JSON string, so JSON from the agent is escaped inside it rather than nested. Valid
    // UTF-8 passes through unchanged.
    const Case cases[] = {
        {TlmStatus::Success, R"({"HMAC":"k"})", R"({"data":"{\"HMAC\":\"k\"}","status":0,"type":"vantleReply"})"},
        {TlmStatus::NotFound, "", R"({"data":"","status":8,"type":"vantleReply"})"},
        {TlmStatus::Disconnected, "", R"({"data":"","status":4,"type":"vantleReply"})"},
        {TlmStatus::Success, "caf\xC3\xA9 \xE2\x82\xAC",
         "{\"data\":\"caf\xC3\xA9 \xE2\x82\xAC\",\"status\":0,\"type\":\"vantleReply\"}"},
        {TlmStatus::Success, "line\nbreak\t\x01", R"({"data":"line\nbreak\t\u0001","status":0,"type":"vantleReply"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(BuildVantleReply(c.status, Bytes(c.data)), c.reply);
    }
}

TEST(VantleConnectorCompatHelperProtocolTest, BytesThatAreNotUtf8AreReplaced) {
    std::string reply;
    // FF, the C3 with no continuation byte, and each byte of the encoded surrogate ED A0 80 become
    // one U+FFFD, five in all.
    ASSERT_NO_THROW(reply = BuildVantleReply(TlmStatus::Success, Bytes("ok \xFF\xC3 \xED\xA0\x80 end")));
    EXPECT_EQ(reply,
              "{\"data\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end\",\"status\":0,"
              "\"type\":\"vantleReply\"}");
}

}  // namespace
}  // namespace telemetry
