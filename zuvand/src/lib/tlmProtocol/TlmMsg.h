#pragma once
// One received TLM message as the connection client and server hand it to their owners. The
// payload is not copied: it points into the IPC message, which the TlmMsg keeps alive.
//
//   void OnMessage(std::shared_ptr<telemetry::TlmMsg> msg) {
//       std::string_view text(reinterpret_cast<const char*>(msg->payload), msg->payloadLength);
//   }
//
// Made by the TLM protocol (responses) and the connection client and server (requests); owners
// only read it. Always held by std::shared_ptr.

#include <cstdint>
#include <memory>

#include "src/lib/tlmProtocol/TlmOpCode.h"

namespace sarvik::ipc {
class ZqIpclibMsg;
}

namespace telemetry {

struct TlmMsg {
    std::shared_ptr<sarvik::ipc::ZqIpclibMsg> msg;
    const uint8_t* payload = nullptr;
    uint32_t payloadLength = 0;
    TlmOpCode opCode{};
    // A request's invoke id, or for a response the invoke id of the request it answers.
    uint32_t id = 0;
};

}  // namespace telemetry
