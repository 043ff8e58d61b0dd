// One IPC message: the fields of its 36-byte header, its payload, and the bookkeeping of sending
// (header and payload progress, completion callback) and of receiving (an own payload buffer
// filled piece by piece).
//
// A data message points at the caller's bytes without copying them; the caller keeps its buffer
// until the completion callback hands the message back. Received messages own their payload,
// allocated once at full size.
//
//   auto msg = ZqIpclibMsg::makeReceivedMsg(header);
//   msg->appendData(4, bytes);            // pieces fill the payload front to back
//   bool complete = msg->getRemaining() == 0;
//
// Used by one thread at a time: its stream while built, the link (under its lock) while sent or
// filled, then the callbacks. Always owned by a std::shared_ptr.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "sarvik/base/Flags.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibFlags.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsgHeader.h"

namespace sarvik::ipc {

class ZqIpclibStream;

class ZqIpclibMsg : public std::enable_shared_from_this<ZqIpclibMsg> {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    using Callback = std::function<void(ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>)>;
    using PayloadAllocator = void* (*)(std::size_t);

    // The largest payload a received header may announce; a larger one is a protocol error,
    // so a peer cannot make this process allocate gigabytes.
    static constexpr uint32_t MaxPayloadSize = 64u * 1024u * 1024u;
    // The send status until the send completes.
    static constexpr uint32_t SendPending = 0xFFFF;

    // A stream's message over the caller's bytes (not copied, not owned; null with size 0).
    static std::shared_ptr<ZqIpclibMsg> makeStreamMsg(ZqIpclibMsgType type, sarvik::Flags<ZqIpclibMsgFlag> flags,
                                                      ZqIpcStatusCode status, std::shared_ptr<ZqIpclibStream> stream,
                                                      uint64_t srcStreamId, uint64_t destStreamId, uint32_t size,
                                                      const uint8_t* payload, Callback completion);
    // An outgoing message that builds its own payload with appendData.
    static std::shared_ptr<ZqIpclibMsg> makeBuiltMsg(ZqIpclibMsgType type, sarvik::Flags<ZqIpclibMsgFlag> flags,
                                                     ZqIpcStatusCode status, uint64_t srcStreamId,
                                                     uint64_t destStreamId, uint32_t size, Callback completion);
    // A message built from a received header; its payload is filled with appendData.
    static std::shared_ptr<ZqIpclibMsg> makeReceivedMsg(const ZqIpclibMsgHeader& header);

    ZqIpclibMsg(const ConstructorKey&, ZqIpclibMsgType type, uint32_t flags, uint32_t status,
                std::shared_ptr<ZqIpclibStream> stream, uint64_t srcStreamId, uint64_t destStreamId, uint32_t size,
                const uint8_t* payload, bool ownsPayload, Callback completion);
    virtual ~ZqIpclibMsg();

    ZqIpclibMsg(const ZqIpclibMsg&) = delete;
    ZqIpclibMsg& operator=(const ZqIpclibMsg&) = delete;

    static uint64_t getNextMsgId();

    uint64_t getId() const { return m_id; }
    ZqIpclibMsgType getType() const { return m_type; }
    sarvik::Flags<ZqIpclibMsgFlag> getFlags() const { return sarvik::Flags<ZqIpclibMsgFlag>(m_flags); }
    ZqIpcStatusCode getStatus() const { return static_cast<ZqIpcStatusCode>(m_status); }
    // The sending stream of an outgoing message; for a received one, the stream that took it
    // (held weakly, so a message queued on its stream keeps nothing alive).
    std::shared_ptr<ZqIpclibStream> getStream() const { return m_stream ? m_stream : m_receivingStream.lock(); }
    uint64_t getSrcStreamId() const { return m_srcStreamId; }
    uint64_t getDestStreamId() const { return m_destStreamId; }
    const uint8_t* getBuffer() const { return m_payload; }
    uint32_t getSize() const { return m_size; }
    uint32_t getRemaining() const { return m_remaining; }
    uint32_t getSendStatus() const { return m_sendStatus; }

    // The stream a received message was handed to; set by that stream before the message is
    // dispatched, so the owner reaches the stream from the message.
    void setReceivingStream(const std::shared_ptr<ZqIpclibStream>& stream) { m_receivingStream = stream; }
    // Back to "nothing sent": the link calls it when it queues the message.
    void resetRemaining();
    // Copies `size` bytes to the next free place of an own payload. InvalidState for a payload
    // that is the caller's, BufferTooSmall for more than remains, OutOfMemory when the payload
    // cannot be allocated; nothing is copied then.
    ZqIpcStatusCode appendData(uint32_t size, const uint8_t* data);
    // The end of the send: completion callback, then the stream's own bookkeeping.
    void sendComplete(ZqIpcStatusCode status);
    ZqIpcStatusCode cancel() { return ZqIpcStatusCode::Success; }

    // Receive side without a copy: the free tail of an own payload (allocated on first use)
    // and the count of bytes written there.
    ZqIpcStatusCode reservePayload();
    uint8_t* getFillPtr() { return m_ownedPayload.get() + (m_size - m_remaining); }
    void markFilled(uint32_t size);

    // Send side: the 36 header bytes (encoded by resetRemaining), how many have gone out, and
    // the unsent tail of the payload.
    const uint8_t* getUnsentHeader() const { return m_wireHeader.data() + m_headerSentBytes; }
    uint32_t getUnsentHeaderSize() const {
        return static_cast<uint32_t>(ZqIpclibMsgHeader::WireSize) - m_headerSentBytes;
    }
    const uint8_t* getUnsentPayload() const { return m_payload + (m_size - m_remaining); }
    // Counts `size` written bytes, header first; returns how many of them were payload bytes.
    uint32_t markSent(uint32_t size);
    bool isHeaderSent() const { return m_headerSentBytes == ZqIpclibMsgHeader::WireSize; }
    bool isSent() const { return isHeaderSent() && m_remaining == 0; }

    // Replaces how payloads of received messages are allocated (std::malloc by default), so a
    // failing allocation can be shown; returns the previous allocator.
    static PayloadAllocator setPayloadAllocator(PayloadAllocator allocator);

private:
    struct FreeDeleter {
        FreeDeleter() noexcept : cached(false), capacity(0) {}
        FreeDeleter(bool fromCache, std::size_t blockCapacity) noexcept : cached(fromCache), capacity(blockCapacity) {}
        bool cached;  // a block of the payload cache, which takes it back
        std::size_t capacity;
        void operator()(uint8_t* bytes) const;
    };

    const uint64_t m_id;
    const ZqIpclibMsgType m_type;
    const uint32_t m_flags;
    const uint32_t m_status;
    const std::shared_ptr<ZqIpclibStream> m_stream;
    std::weak_ptr<ZqIpclibStream> m_receivingStream;
    const uint64_t m_srcStreamId;
    const uint64_t m_destStreamId;
    const uint32_t m_size;
    uint32_t m_remaining;
    uint32_t m_headerSentBytes = 0;
    const uint8_t* m_payload;
    uint32_t m_sendStatus = SendPending;
    Callback m_completion;
    const bool m_ownsPayload;
    std::unique_ptr<uint8_t, FreeDeleter> m_ownedPayload;
    std::array<uint8_t, ZqIpclibMsgHeader::WireSize> m_wireHeader{};

    static std::atomic<uint64_t> m_msgIdCtrl;
    static std::atomic<PayloadAllocator> m_payloadAllocator;
};

}  // namespace sarvik::ipc
