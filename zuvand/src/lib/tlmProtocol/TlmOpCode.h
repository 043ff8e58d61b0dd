#pragma once
// The 16-bit operation code of every TLM message header. Its fmt formatter prints the code's
// name and honours the string format field, like TlmStatus's.
//
//   logger->Trace(SARVIK_LOC, "opCode: {}", telemetry::TlmOpCode::TlmHandShakeReq);

#include <cstdint>
#include <string_view>

#include "src/lib/utils/NameTable.h"

namespace telemetry {

enum class TlmOpCode : uint16_t {
    TlmHandShakeReq = 1,
    TlmHandShakeRsp = 2,
    TlmSubscribeReq = 11,
    TlmSubscribeRsp = 12,
    TlmSubscribeSpecReq = 13,
    TlmSubscribeSpecRsp = 14,
    TlmUnsubscribeReq = 15,
    TlmUnsubscribeRsp = 16,
    TlmOnEventReq = 17,
    TlmOnEventRsp = 18,
    TlmToServiceMessage = 19,
    TlmToMonitorMessage = 20,
    TlmOnMonitorReady = 21,
    TlmOnMonitorConfig = 22,
    TlmRefreshTokenRequest = 23,
    TlmForwarderStatusUpdate = 24,
    TlmRefreshTokenSet = 25,
    TlmRefreshTokenSetRsp = 26,
    TlmSetAttributeReq = 27,
    TlmSetAttributeRsp = 28,
    TlmQureyForwarderStatus = 29,
    TlmToMonitorReq = 30,
    TlmToServiceRsp = 31,
    TlmZqCapabilitiesReq = 32,
    TlmZqCapabilitiesRsp = 33,
    TlmZuvanCapabilitiesUpdate = 34,
    TlmLumoZqSetConfigReq = 35,
    TlmLumoZqSetConfigRsp = 36,
    TlmMetricReq = 37,
    TlmMetricRsp = 38,
    TlmTestOnlyReq = 0xFFFD,
    TlmTestOnlyRsp = 0xFFFE,
};

// The opcode's name, or "<unknown>" for unassigned values.
std::string_view TlmOpCodeName(TlmOpCode opCode);
std::wstring_view TlmOpCodeWideName(TlmOpCode opCode);

}  // namespace telemetry

template <>
struct fmt::formatter<telemetry::TlmOpCode> : telemetry::NameFormatter<char, &telemetry::TlmOpCodeName> {};

template <>
struct fmt::formatter<telemetry::TlmOpCode, wchar_t>
    : telemetry::NameFormatter<wchar_t, &telemetry::TlmOpCodeWideName> {};
