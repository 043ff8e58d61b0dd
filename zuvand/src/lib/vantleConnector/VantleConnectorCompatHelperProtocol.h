#pragma once
// The helper protocol between the telemetry service and the compatibility helper: the endpoint
// the service listens on, the helper's client name, and the two JSON documents carried as TLM
// payloads: commands (opcode 20, service to helper) and replies (opcode 19, helper to service).
//
//   {"command":"readFromVantle","type":"command"}        or "requestVantleConfig"
//   {"data":"<the agent's bytes>","status":0,"type":"vantleReply"}
//
//   client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, BuildVantleReply(status, bytes));

#include <cstdint>
#include <span>
#include <string>

#include "sarvik/base/Guid.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

// A44A093D-DCEC-464C-B809-D344DBEA3DF8.
inline constexpr _GUID g_vantleConnectorCompatGUID{
    0xA44A093D, 0xDCEC, 0x464C, {0xB8, 0x09, 0xD3, 0x44, 0xDB, 0xEA, 0x3D, 0xF8}};

inline constexpr const char* g_vantleConnectorCompatClientName = "vantleConnectorCompatHelper";

struct VantleConnectorCompatHelperProtocolConstants {
    static constexpr const char* kType = "type";
    static constexpr const char* kCommand = "command";
    static constexpr const char* kStatus = "status";
    static constexpr const char* kData = "data";
    static constexpr const char* kCommandType = "command";
    static constexpr const char* kVantleReply = "vantleReply";
    static constexpr const char* kReadFromVantle = "readFromVantle";
    static constexpr const char* kRequestVantleConfig = "requestVantleConfig";
};

// The compact reply document, members in sorted order, text outside ASCII as it is. Bytes that
// are not valid UTF-8 are each replaced by U+FFFD, so any agent answer makes a valid document.
std::string BuildVantleReply(TlmStatus status, std::span<const uint8_t> data);

}  // namespace telemetry
