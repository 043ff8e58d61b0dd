// Sending, receiving and waiting of the TLM protocol (the header coders are in
// TlmProtocolCoders.cpp, stream names in TlmStreamName.cpp).
#include "src/lib/tlmProtocol/TlmProtocol.h"

#include <cstdlib>
#include <cstring>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/tlmProtocol/TlmProtLogger.h"
#include "src/lib/tlmProtocol/TlmProtocolCoders.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;

// One flag for the whole process, because all protocol objects share a single logger.
std::once_flag s_joinedLoggerGroup;

sarvik::PlatformString NameOf(const TlmProtocol::Stream& stream) {
    return stream ? stream->getName() : sarvik::PlatformString();
}

// Frees the frame once the IPC library is done with it.
void OnSendComplete(ZqIpcStatusCode status, const std::shared_ptr<sarvik::ipc::ZqIpclibMsg>& message) {
    // A failed send is only logged; the frame is freed below whatever the status, since this is
    // the last time it is seen.
    if (status != ZqIpcStatusCode::Success) {
        TlmProtLogger()->Error(SourceLocation::Current(), "Ipclib fail to send message, status: {}", status);
    }
    if (message) {
        // The buffer is the one SendMessage released to the stream. The const_cast is needed
        // because getBuffer gives read-only access, and the memory must come from malloc to match
        // std::free.
        std::free(const_cast<uint8_t*>(message->getBuffer()));
    }
}

}  // namespace

TlmProtocol::TlmProtocol(Stream stream, RequestCallback onRequest, CloseCallback onClose,
                         std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup)
    : m_stream(std::move(stream)), m_onRequest(std::move(onRequest)), m_onClose(std::move(onClose)) {
    const auto& logger = TlmProtLogger();
    // Only the first object built in the process runs this; later ones leave the logger where it
    // is, even if they bring another group.
    std::call_once(s_joinedLoggerGroup, [&] {
        if (loggerGroup) {
            loggerGroup->AddLogger(logger);
            logger->Info(SourceLocation::Current(), "Tlm logger is added to loggerGroup");
        }
    });
    logger->Info(SourceLocation::Current(), "TlmProtocol constructed.");
}

TlmProtocol::~TlmProtocol() = default;

void TlmProtocol::SetStream(Stream stream) {
    std::lock_guard lock(m_mutex);
    m_stream = std::move(stream);
}

// Returns a copy taken under the lock, so callers use the stream with the mutex free and are not
// affected when SetStream replaces it meanwhile.
TlmProtocol::Stream TlmProtocol::GetStream() const {
    std::lock_guard lock(m_mutex);
    return m_stream;
}

// The counter advances under the lock, so two threads sending at once get different values.
uint32_t TlmProtocol::GenerateInvokeId() {
    uint32_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_invokeIdCounter++;
    }
    // Version 1 keeps only the low 16 bits of the id, so the caller waits for the same number that
    // the message carries: a counter of 65537 (0x10001) gives id 1. The counter itself is not cut.
    if (m_version.load() == 1) {
        id &= 0xFFFF;
    }
    TlmProtLogger()->Trace(SourceLocation::Current(), "Generating invoke id: {}", id);
    return id;
}

// On success the result is the new invoke id, which the caller passes to WaitResponse to get the
// matching answer.
sarvik::expected<uint32_t, TlmStatus> TlmProtocol::SendMessageRequest(TlmOpCode opCode, const uint8_t* payload,
                                                                      uint32_t length) {
    return SendMessage(true, opCode, payload, length, GenerateInvokeId());
}

// Carries the invoke id of the request being answered, since the receiving side files responses
// under that id.
TlmStatus TlmProtocol::SendMessageResponse(TlmOpCode opCode, const uint8_t* payload, uint32_t length,
                                           uint32_t invokeId) {
    const auto sent = SendMessage(false, opCode, payload, length, invokeId);
    return sent ? TlmStatus::Success : sent.error();
}

sarvik::expected<TlmProtocol::Frame, TlmStatus> TlmProtocol::CreateTlmMsg(TlmOpCode opCode, const uint8_t* payload,
                                                                          uint32_t length, bool request,
                                                                          uint32_t invokeId) {
    // The encoder gets the payload length as well as the header fields, because the buffer it
    // returns must have room for both; the copy below writes the payload right behind the header.
    const auto encoder = CreateProtEncoder(m_version.load(), request, invokeId, opCode, length);
    auto encoded = encoder->Encode();
    if (!encoded) {
        return sarvik::unexpected(encoded.error());
    }
    Frame frame{std::move(encoded->first), encoded->second};
    // Skipped for an empty payload, so payload may be null when length is 0.
    if (length != 0) {
        std::memcpy(frame.bytes.get() + encoder->GetHeaderLength(), payload, length);
    }
    TlmProtLogger()->Trace(SourceLocation::Current(),
                           "Construct a telemetry message, opCode: {}, request: {}, invokeId: {}", opCode, request,
                           invokeId);
    return frame;
}

// Builds the frame, takes the current stream and hands the frame over. Until release() the frame
// frees itself on every early return; after it, either the completion or the refusal branch must
// free it, and never both.
sarvik::expected<uint32_t, TlmStatus> TlmProtocol::SendMessage(bool request, TlmOpCode opCode, const uint8_t* payload,
                                                               uint32_t length, uint32_t invokeId) {
    const auto& logger = TlmProtLogger();
    auto frame = CreateTlmMsg(opCode, payload, length, request, invokeId);
    if (!frame) {
        logger->Error(SourceLocation::Current(), "Fail to create TLM message, status: {}", frame.error());
        return sarvik::unexpected(frame.error());
    }
    // A local copy keeps the stream alive for the whole call without holding the mutex during the
    // send.
    const auto stream = GetStream();
    if (!stream) {
        logger->Warn(SourceLocation::Current(), "Fail to write to ipclib, status: {}", ZqIpcStatusCode::InvalidState);
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    // From here the IPC library owns the frame; its completion frees it. A refused send never
    // calls the completion, so the frame is freed here then.
    uint8_t* bytes = frame->bytes.release();
    const auto sent = stream->send(sarvik::Flags<sarvik::ipc::ZqIpclibMsgFlag>(), frame->size, bytes, OnSendComplete);
    if (!sent) {
        logger->Warn(SourceLocation::Current(), "Fail to write to ipclib, status: {}", sent.error());
        std::free(bytes);
        return sarvik::unexpected(TlmStatus::Unexpected);
    }
    logger->Trace(SourceLocation::Current(), "Send a message at stream {}, opCode: {}, invokeId: {}", stream->getName(),
                  opCode, invokeId);
    return invokeId;
}

// Handles three kinds of input: an empty message means the stream has ended, a request goes to the
// owner's callback, and a response is stored for the thread waiting in WaitResponse. Messages that
// cannot be decoded are logged and dropped.
void TlmProtocol::ReceiveMessage(ZqIpcStatusCode /*status*/, IpcMsg message) {
    const auto& logger = TlmProtLogger();
    if (!message) {
        return;
    }
    if (message->getSize() == 0) {
        {
            // Set under the mutex, so that a waiter cannot check its condition, miss the change
            // and then sleep through the notification below.
            std::lock_guard lock(m_mutex);
            m_streamEnded = true;
        }
        m_responseArrived.notify_all();
        // Called after the waiters are woken and with the mutex free, so the callback may use
        // methods of this object that take the lock.
        if (m_onClose) {
            const auto stream = GetStream();
            logger->Info(SourceLocation::Current(), "Stream close is detected: {}", NameOf(stream));
            m_onClose(stream);
        }
        if (const auto ended = message->getStream()) {
            // The stream ended on the peer's side: its close answers nobody.
            (void)ended->close(std::chrono::milliseconds::max());
        }
        return;
    }

    const uint8_t* buffer = message->getBuffer();
    // The version is in the low four bits of the first byte, so 0x21 would mean version 1. It is
    // read first because it decides which decoder understands the rest of the header.
    const uint32_t version = buffer[0] & 0x0F;
    const auto decoder = CreateProtDecoder(version);
    // No decoder for the version is reported as InvalidVersion, through the same error path as a
    // damaged header.
    const TlmStatus status = decoder ? decoder->Decode(buffer, message->getSize()) : TlmStatus::InvalidVersion;
    if (!TlmSuccess(status)) {
        logger->Error(SourceLocation::Current(), "Received a message, but decoding failed, status:{}", status);
        return;
    }
    // Stored only after a successful decode. From here on, outgoing frames and invoke ids follow
    // the version the peer last used.
    m_version.store(version);
    const uint8_t* payload = buffer + decoder->GetHeaderLength();

    if (decoder->request) {
        const auto stream = GetStream();
        logger->Trace(SourceLocation::Current(), "Receive a request message, opCode {}, invokeId {} from stream {}",
                      decoder->opCode, decoder->id, NameOf(stream));
        // Without a callback the request is dropped after the trace line, and no response is sent
        // from here.
        if (m_onRequest) {
            m_onRequest(stream, message, decoder->opCode, payload, decoder->payloadLength, decoder->id);
        }
        return;
    }

    // Holds the IPC message along with the payload pointer, because the pointer leads into that
    // message's buffer and must stay valid until the waiter has read it.
    auto response =
        std::make_shared<TlmMsg>(TlmMsg{message, payload, decoder->payloadLength, decoder->opCode, decoder->id});
    logger->Trace(SourceLocation::Current(), "Receive a response message, opCode {}, linkId {} from stream {}",
                  decoder->opCode, decoder->id, NameOf(GetStream()));
    {
        std::lock_guard lock(m_mutex);
        // A response that arrives before anyone waits stays here until it is fetched; a second one
        // with the same id replaces it.
        m_responses[decoder->id] = std::move(response);
    }
    // Wakes every waiter, since all share one condition while each looks for its own id; waking a
    // single thread could pick one that is waiting for another response.
    m_responseArrived.notify_all();
}

sarvik::expected<std::shared_ptr<TlmMsg>, TlmStatus> TlmProtocol::WaitResponse(uint32_t invokeId,
                                                                               std::chrono::milliseconds timeout) {
    // A fixed end time, so being woken for other threads' responses does not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    m_responseArrived.wait_until(lock, deadline, [&] { return m_responses.contains(invokeId) || m_streamEnded; });
    // A stored response wins over the end of the stream: an answer that came in just before the
    // close is still delivered, and Disconnected is returned only when there is none.
    if (!m_responses.contains(invokeId) && m_streamEnded) {
        TlmProtLogger()->Info(SourceLocation::Current(), "Fail to receive the response, status:Disconnected, linkId {}",
                              invokeId);
        return sarvik::unexpected(TlmStatus::Disconnected);
    }
    if (!m_responses.contains(invokeId)) {
        TlmProtLogger()->Info(SourceLocation::Current(), "Fail to receive the response, status:Timeout, linkId {}",
                              invokeId);
        return sarvik::unexpected(TlmStatus::Timeout);
    }
    // Taking the entry out hands the response to one caller only; another wait for the same id
    // needs a new response.
    auto node = m_responses.extract(invokeId);
    auto response = std::move(node.mapped());
    // The mutex is still held here, so m_stream is read directly; GetStream would try to lock it a
    // second time.
    TlmProtLogger()->Trace(SourceLocation::Current(), "Receive a response message on stream {},opCode {}, linkId {}",
                           NameOf(m_stream), response->opCode, invokeId);
    return response;
}

}  // namespace telemetry
