/*
 * Turns message operation codes into printable names, in narrow and wide form, from one constant
 * table. Both functions widen the code to 32 bits and leave the search to the shared name table
 * helpers, so they differ only in the character type they return. The formatters in the header
 * call them for log output.
 */
#include "src/lib/tlmProtocol/TlmOpCode.h"

#include "src/lib/utils/NameTable.h"

namespace telemetry {
namespace {

// The numbers are written out instead of taken from the enumerators, so the compiler does not
// notice a mismatch: a new or changed opcode must be edited here and in the enum. For example, 11
// gives "TlmSubscribeReq", while 3 to 10 have no row and count as unknown.
constexpr NameEntry kOpCodeNames[] = {
    {1, "TlmHandShakeReq", L"TlmHandShakeReq"},
    {2, "TlmHandShakeRsp", L"TlmHandShakeRsp"},
    {11, "TlmSubscribeReq", L"TlmSubscribeReq"},
    {12, "TlmSubscribeRsp", L"TlmSubscribeRsp"},
    {13, "TlmSubscribeSpecReq", L"TlmSubscribeSpecReq"},
    {14, "TlmSubscribeSpecRsp", L"TlmSubscribeSpecRsp"},
    {15, "TlmUnsubscribeReq", L"TlmUnsubscribeReq"},
    {16, "TlmUnsubscribeRsp", L"TlmUnsubscribeRsp"},
    {17, "TlmOnEventReq", L"TlmOnEventReq"},
    {18, "TlmOnEventRsp", L"TlmOnEventRsp"},
    {19, "TlmToServiceMessage", L"TlmToServiceMessage"},
    {20, "TlmToMonitorMessage", L"TlmToMonitorMessage"},
    {21, "TlmOnMonitorReady", L"TlmOnMonitorReady"},
    {22, "TlmOnMonitorConfig", L"TlmOnMonitorConfig"},
    {23, "TlmRefreshTokenRequest", L"TlmRefreshTokenRequest"},
    {24, "TlmForwarderStatusUpdate", L"TlmForwarderStatusUpdate"},
    {25, "TlmRefreshTokenSet", L"TlmRefreshTokenSet"},
    {26, "TlmRefreshTokenSetRsp", L"TlmRefreshTokenSetRsp"},
    {27, "TlmSetAttributeReq", L"TlmSetAttributeReq"},
    {28, "TlmSetAttributeRsp", L"TlmSetAttributeRsp"},
    {29, "TlmQureyForwarderStatus", L"TlmQureyForwarderStatus"},
    {30, "TlmToMonitorReq", L"TlmToMonitorReq"},
    {31, "TlmToServiceRsp", L"TlmToServiceRsp"},
    {32, "TlmZqCapabilitiesReq", L"TlmZqCapabilitiesReq"},
    {33, "TlmZqCapabilitiesRsp", L"TlmZqCapabilitiesRsp"},
    {34, "TlmZuvanCapabilitiesUpdate", L"TlmZuvanCapabilitiesUpdate"},
    {35, "TlmLumoZqSetConfigReq", L"TlmLumoZqSetConfigReq"},
    {36, "TlmLumoZqSetConfigRsp", L"TlmLumoZqSetConfigRsp"},
    {37, "TlmMetricReq", L"TlmMetricReq"},
    {38, "TlmMetricRsp", L"TlmMetricRsp"},
    {0xFFFD, "TlmTestOnlyReq", L"TlmTestOnlyReq"},
    {0xFFFE, "TlmTestOnlyRsp", L"TlmTestOnlyRsp"},
};

}  // namespace

std::string_view TlmOpCodeName(TlmOpCode opCode) {
    return FindName(kOpCodeNames, static_cast<uint32_t>(opCode));
}

std::wstring_view TlmOpCodeWideName(TlmOpCode opCode) {
    return FindWideName(kOpCodeNames, static_cast<uint32_t>(opCode));
}

}  // namespace telemetry
