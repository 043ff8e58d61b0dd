/*
 * Checks the text that fmt gives for opcodes, in narrow and wide strings, and the empty state of a
 * default message.
 */
#include "src/lib/tlmProtocol/TlmMsg.h"
#include "src/lib/tlmProtocol/TlmOpCode.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(TlmOpCode, FormatsNamesAndUnassignedValues) {
    EXPECT_EQ(fmt::format("{}", TlmOpCode::TlmHandShakeReq), "TlmHandShakeReq");
    EXPECT_EQ(fmt::format("{}", TlmOpCode::TlmQureyForwarderStatus), "TlmQureyForwarderStatus");
    EXPECT_EQ(fmt::format("{}", TlmOpCode::TlmMetricRsp), "TlmMetricRsp");
    // Given as a number, so the test also ties the name to its wire value.
    EXPECT_EQ(fmt::format("{}", static_cast<TlmOpCode>(0xFFFD)), "TlmTestOnlyReq");
    EXPECT_EQ(fmt::format("{}", TlmOpCode::TlmTestOnlyRsp), "TlmTestOnlyRsp");
    for (const uint16_t value : {0, 3, 10, 39, 0xFFFC, 0xFFFF}) {
        EXPECT_EQ(fmt::format("{}", static_cast<TlmOpCode>(value)), "<unknown>") << value;
    }
}

TEST(TlmOpCode, HonoursTheStringFormatField) {
    // The name has 15 characters, so a width of 18 adds three spaces; the precision of 6 below
    // cuts the wide text to six characters.
    EXPECT_EQ(fmt::format("[{:<18}]", TlmOpCode::TlmHandShakeRsp), "[TlmHandShakeRsp   ]");
    EXPECT_EQ(fmt::format(L"{:.6}", TlmOpCode::TlmOnMonitorReady), L"TlmOnM");
}

TEST(TlmMsg, DefaultIsEmpty) {
    const TlmMsg msg;
    EXPECT_EQ(msg.msg, nullptr);
    EXPECT_EQ(msg.payload, nullptr);
    EXPECT_EQ(msg.payloadLength, 0u);
    EXPECT_EQ(static_cast<uint16_t>(msg.opCode), 0);
    EXPECT_EQ(msg.id, 0u);
}

}  // namespace
}  // namespace telemetry
