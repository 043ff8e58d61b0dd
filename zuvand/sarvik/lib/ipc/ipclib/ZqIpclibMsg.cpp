/*
 * Builds IPC messages and tracks how far each has been filled or sent. The counter m_remaining
 * serves both directions: it starts at the full size and falls with appendData or markFilled while
 * a payload is filled, and with markSent while it goes out. A message that built its own payload
 * therefore has to pass through resetRemaining before it is sent, which restores the counter and
 * encodes the wire header. sendComplete ends the send by handing the message back.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibPayloadCache.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

namespace sarvik::ipc {

std::atomic<uint64_t> ZqIpclibMsg::m_msgIdCtrl{0};
std::atomic<ZqIpclibMsg::PayloadAllocator> ZqIpclibMsg::m_payloadAllocator{&std::malloc};

void ZqIpclibMsg::FreeDeleter::operator()(uint8_t* bytes) const {
    // A block returns to where it came from: cache blocks with their recorded capacity, others
    // through std::free, so a replacement allocator must return memory that std::free accepts.
    if (cached) {
        ZqIpclibPayloadCache::shared().give(bytes, capacity);
    } else {
        std::free(bytes);
    }
}

std::shared_ptr<ZqIpclibMsg> ZqIpclibMsg::makeStreamMsg(ZqIpclibMsgType type, sarvik::Flags<ZqIpclibMsgFlag> flags,
                                                        ZqIpcStatusCode status, std::shared_ptr<ZqIpclibStream> stream,
                                                        uint64_t srcStreamId, uint64_t destStreamId, uint32_t size,
                                                        const uint8_t* payload, Callback completion) {
    return std::make_shared<ZqIpclibMsg>(ConstructorKey(), type, flags.Value(), static_cast<uint32_t>(status),
                                         std::move(stream), srcStreamId, destStreamId, size, payload, false,
                                         std::move(completion));
}

std::shared_ptr<ZqIpclibMsg> ZqIpclibMsg::makeBuiltMsg(ZqIpclibMsgType type, sarvik::Flags<ZqIpclibMsgFlag> flags,
                                                       ZqIpcStatusCode status, uint64_t srcStreamId,
                                                       uint64_t destStreamId, uint32_t size, Callback completion) {
    return std::make_shared<ZqIpclibMsg>(ConstructorKey(), type, flags.Value(), static_cast<uint32_t>(status), nullptr,
                                         srcStreamId, destStreamId, size, nullptr, true, std::move(completion));
}

std::shared_ptr<ZqIpclibMsg> ZqIpclibMsg::makeReceivedMsg(const ZqIpclibMsgHeader& header) {
    return std::make_shared<ZqIpclibMsg>(ConstructorKey(), static_cast<ZqIpclibMsgType>(header.type), header.flags,
                                         header.status, nullptr, header.srcStreamId, header.destStreamId, header.size,
                                         nullptr, true, nullptr);
}

ZqIpclibMsg::ZqIpclibMsg(const ConstructorKey&, ZqIpclibMsgType type, uint32_t flags, uint32_t status,
                         std::shared_ptr<ZqIpclibStream> stream, uint64_t srcStreamId, uint64_t destStreamId,
                         uint32_t size, const uint8_t* payload, bool ownsPayload, Callback completion)
    : m_id(getNextMsgId()),
      m_type(type),
      m_flags(flags),
      m_status(status),
      m_stream(std::move(stream)),
      m_srcStreamId(srcStreamId),
      m_destStreamId(destStreamId),
      m_size(size),
      m_remaining(size),
      m_payload(payload),
      m_completion(std::move(completion)),
      m_ownsPayload(ownsPayload) {
    ZQIPC_TRACE(Msg, "- srcStreamId: {:#x}, destStreamId: {:#x}, msgId: {}", m_srcStreamId, m_destStreamId, m_id);
}

ZqIpclibMsg::~ZqIpclibMsg() {
    ZQIPC_TRACE(Msg, "- srcStreamId: {:#x}, destStreamId: {:#x}, msgId: {}", m_srcStreamId, m_destStreamId, m_id);
}

uint64_t ZqIpclibMsg::getNextMsgId() {
    uint64_t id = 0;
    // Ids start at 1, and 0 is skipped when the counter wraps: a previous value of 2^64 - 1 plus
    // one gives 0, so the loop draws again and returns 1.
    do {
        id = m_msgIdCtrl.fetch_add(1) + 1;
    } while (id == 0);
    return id;
}

void ZqIpclibMsg::resetRemaining() {
    m_remaining = m_size;
    m_headerSentBytes = 0;
    // trxFlag is left at its default 0; a 1 there would make isLinkStoppedNotice true for an
    // ordinary message.
    ZqIpclibMsgHeader header;
    header.type = static_cast<uint32_t>(m_type);
    header.flags = m_flags;
    header.status = m_status;
    header.srcStreamId = m_srcStreamId;
    header.destStreamId = m_destStreamId;
    header.size = m_size;
    header.encode(m_wireHeader.data());
}

ZqIpcStatusCode ZqIpclibMsg::reservePayload() {
    if (!m_ownsPayload) {
        return ZqIpcStatusCode::InvalidState;
    }
    // Allocates once: later calls find the buffer and return Success. A size of 0 allocates
    // nothing and leaves m_payload null.
    if (!m_ownedPayload && m_size != 0) {
        const PayloadAllocator allocator = m_payloadAllocator.load();
        // The cache serves only the default allocator, so a replacement set through
        // setPayloadAllocator receives the request itself and its failure shows up as OutOfMemory.
        if (allocator == &std::malloc) {
            std::size_t capacity = 0;
            uint8_t* block = ZqIpclibPayloadCache::shared().take(m_size, capacity);
            m_ownedPayload = std::unique_ptr<uint8_t, FreeDeleter>(block, FreeDeleter{true, capacity});
        } else {
            m_ownedPayload.reset(static_cast<uint8_t*>(allocator(m_size)));
        }
        if (!m_ownedPayload) {
            ZQIPC_TRACE(Msg, "- msgId: {}, cannot allocate a payload of {} bytes", m_id, m_size);
            return ZqIpcStatusCode::OutOfMemory;
        }
        m_payload = m_ownedPayload.get();
    }
    return ZqIpcStatusCode::Success;
}

void ZqIpclibMsg::markFilled(uint32_t size) {
    // Only moves the position: the bytes must already stand at getFillPtr, which needs an earlier
    // successful reservePayload.
    ZQIPC_ASSERT(size <= m_remaining);
    m_remaining -= size;
}

ZqIpcStatusCode ZqIpclibMsg::appendData(uint32_t size, const uint8_t* data) {
    ZQIPC_TRACE(Msg, "> srcStreamId: {:#x}, destStreamId: {:#x}, msgId: {}", m_srcStreamId, m_destStreamId, m_id);
    ZqIpcStatusCode status = ZqIpcStatusCode::Success;
    if (!m_ownsPayload) {
        status = ZqIpcStatusCode::InvalidState;
    } else if (size > m_remaining) {
        status = ZqIpcStatusCode::BufferTooSmall;
    } else if (size != 0) {
        status = reservePayload();
        if (status == ZqIpcStatusCode::Success) {
            // The offset comes from m_size - m_remaining: in a 10-byte payload with 6 remaining, 4
            // new bytes land at offset 4 and leave 2. Subtracting before the copy would put them
            // at offset 8.
            std::memcpy(getFillPtr(), data, size);
            m_remaining -= size;
        }
    }
    ZQIPC_TRACE(Msg, "< srcStreamId: {:#x}, destStreamId: {:#x}, msgId: {}, status: {}", m_srcStreamId, m_destStreamId,
                m_id, status);
    return status;
}

uint32_t ZqIpclibMsg::markSent(uint32_t size) {
    // With nothing sent yet and a 10-byte payload, 40 written bytes count as 36 of header and 4 of
    // payload, so 6 remain and 4 is returned.
    const uint32_t headerPart = std::min(size, getUnsentHeaderSize());
    m_headerSentBytes += headerPart;
    const uint32_t payloadPart = size - headerPart;
    ZQIPC_ASSERT(payloadPart <= m_remaining);
    m_remaining -= payloadPart;
    return payloadPart;
}

void ZqIpclibMsg::sendComplete(ZqIpcStatusCode status) {
    ZQIPC_TRACE(Msg, "> srcStreamId: {:#x}, destStreamId: {:#x}, msgId: {}", m_srcStreamId, m_destStreamId, m_id);
    // Keeps the message alive to the end even if the callback drops the last outside reference,
    // since m_stream is read afterwards.
    auto self = shared_from_this();
    m_completion(status, self);
    m_sendStatus = static_cast<uint32_t>(status);
    if (m_stream) {
        m_stream->onSendComplete(*this);
    }
    ZQIPC_TRACE(Msg, "< srcStreamId: {:#x}, destStreamId: {:#x}, msgId: {}", m_srcStreamId, m_destStreamId, m_id);
}

ZqIpclibMsg::PayloadAllocator ZqIpclibMsg::setPayloadAllocator(PayloadAllocator allocator) {
    // Payloads already reserved are unaffected, because each keeps the deleter it was given when
    // it was allocated.
    return m_payloadAllocator.exchange(allocator);
}

}  // namespace sarvik::ipc
