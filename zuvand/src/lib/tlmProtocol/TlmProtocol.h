#pragma once
// The TLM protocol over one named IPC stream: frames outgoing requests and responses with the
// TLM header, numbers requests with invoke ids, decodes incoming messages, hands incoming
// requests to its owner, keeps incoming responses until a caller waiting for them takes them,
// and reports the end of the stream. Also the text form of TLM stream names.
//
//   auto protocol = std::make_shared<TlmProtocol>(stream, onRequest, onClose, loggerGroup);
//   auto id = protocol->SendMessageRequest(TlmOpCode::TlmHandShakeReq, nullptr, 0);
//   auto response = protocol->WaitResponse(*id, std::chrono::milliseconds(10000));
//
// One object per stream, always held by std::shared_ptr. The owner installs ReceiveMessage as
// the stream's receive callback through a weak reference. ReceiveMessage runs on the IPC
// library's queue, one message of a stream at a time, and calls the owner's callbacks there with
// no lock of this object held; sends run on the caller's thread. Lock order: this object's
// mutex, then the IPC stream's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "sarvik/base/Expected.h"
#include "sarvik/base/Handles.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "src/lib/tlmProtocol/TlmMsg.h"
#include "src/lib/tlmProtocol/TlmOpCode.h"
#include "src/lib/utils/TlmStatus.h"

namespace sarvik::ipc {
class ZqIpclibStream;
}  // namespace sarvik::ipc

namespace sarvik::log {
class LoggerGroup;
}

namespace telemetry {

// A frame block from the platform's malloc, freed with free by its last owner.
using TlmFrameBytes = sarvik::unique_handle<uint8_t*, &::free, std::nullptr_t, nullptr>;

class TlmProtocol : public std::enable_shared_from_this<TlmProtocol> {
public:
    using Stream = std::shared_ptr<sarvik::ipc::ZqIpclibStream>;
    using IpcMsg = std::shared_ptr<sarvik::ipc::ZqIpclibMsg>;
    // (stream, message, opCode, payload, payload length, invoke id)
    using RequestCallback = std::function<void(Stream, IpcMsg, TlmOpCode, const uint8_t*, uint32_t, uint32_t)>;
    using CloseCallback = std::function<void(Stream)>;
    using StreamNameParts = std::tuple<sarvik::PlatformString, sarvik::PlatformString, sarvik::PlatformString>;

    // Header coders (TlmProtocolCoders.h).
    class ProtEncDec;
    class ProtEncDecV1;
    class ProtEncDecV2;

    // The type piece of every local client's stream name.
    static const sarvik::PlatformString s_internalType;
    // How long a connection server waits for its streams to close, in milliseconds.
    static constexpr uint32_t s_waitAllConnCloseMaxTimeMS = 30000;
    // The largest payload a message may carry: the IPC library's bound on a message less the
    // version 2 header. The receiving IPC library takes a larger message for a protocol error
    // of the whole link.
    static constexpr uint32_t s_maxPayloadLength = sarvik::ipc::ZqIpclibMsg::MaxPayloadSize - 20;

    TlmProtocol(Stream stream, RequestCallback onRequest, CloseCallback onClose,
                std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup);
    virtual ~TlmProtocol();
    TlmProtocol(const TlmProtocol&) = delete;
    TlmProtocol& operator=(const TlmProtocol&) = delete;

    void SetStream(Stream stream);

    // Sends a request under a new invoke id and returns that id.
    sarvik::expected<uint32_t, TlmStatus> SendMessageRequest(TlmOpCode opCode, const uint8_t* payload, uint32_t length);
    TlmStatus SendMessageResponse(TlmOpCode opCode, const uint8_t* payload, uint32_t length, uint32_t invokeId);

    // The response to invokeId, taken out of the table; Timeout when none came in time (a late
    // one stays until a wait for the same id takes it), Disconnected when the stream ended first.
    sarvik::expected<std::shared_ptr<TlmMsg>, TlmStatus> WaitResponse(uint32_t invokeId,
                                                                      std::chrono::milliseconds timeout);

    // The stream's receive callback. A message of size 0 is the end of the stream.
    void ReceiveMessage(ZqIpcStatusCode status, IpcMsg message);

    // type#name#id, then #index when index >= 0.
    static sarvik::PlatformString EncodeStreamName(const sarvik::PlatformString& type,
                                                   const sarvik::PlatformString& name, const sarvik::PlatformString& id,
                                                   int32_t index);
    // The first three pieces between "#"; InvalidFormat for fewer.
    static sarvik::expected<StreamNameParts, TlmStatus> DecodeStreamName(const sarvik::PlatformString& name);

    // The coder of a version (1 or 2); null for any other.
    static std::shared_ptr<ProtEncDec> CreateProtDecoder(uint32_t version);
    static std::shared_ptr<ProtEncDec> CreateProtEncoder(uint32_t version, bool request, uint32_t id, TlmOpCode opCode,
                                                         uint32_t length);

private:
    struct Frame {
        TlmFrameBytes bytes;
        uint32_t size = 0;
    };

    sarvik::expected<uint32_t, TlmStatus> SendMessage(bool request, TlmOpCode opCode, const uint8_t* payload,
                                                      uint32_t length, uint32_t invokeId);
    sarvik::expected<Frame, TlmStatus> CreateTlmMsg(TlmOpCode opCode, const uint8_t* payload, uint32_t length,
                                                    bool request, uint32_t invokeId);
    uint32_t GenerateInvokeId();
    Stream GetStream() const;

    Stream m_stream;
    const RequestCallback m_onRequest;
    const CloseCallback m_onClose;
    uint32_t m_invokeIdCounter = 0;
    std::atomic<uint32_t> m_version{2};
    mutable std::mutex m_mutex;
    std::condition_variable m_responseArrived;
    std::unordered_map<uint32_t, std::shared_ptr<TlmMsg>> m_responses;
    // The end of the stream arrived: no response will.
    bool m_streamEnded = false;
};

}  // namespace telemetry
