/*
 * Tracks two positions over one fixed array: addDataSize moves the end of the received bytes,
 * processDataSize moves the start of the unread ones. The order m_processedPos <= m_dataSize <=
 * m_bufferSize holds throughout, so the size subtractions cannot wrap. Consuming frees no space by
 * itself; only resetProcessedData or reset does.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkBufferUdsPosix.h"

#include <cstring>

#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"

namespace sarvik::ipc {

ZqIpclibLinkBufferUdsPosix::ZqIpclibLinkBufferUdsPosix(uint32_t capacity)
    : m_bufferSize(capacity), m_bytes(std::make_unique<uint8_t[]>(capacity)) {}

void ZqIpclibLinkBufferUdsPosix::reset() {
    std::memset(m_bytes.get(), 0, m_bufferSize);
    m_dataSize = 0;
    m_processedPos = 0;
}

void ZqIpclibLinkBufferUdsPosix::resetProcessedData() {
    if (m_processedPos == 0) {
        return;
    }
    // Bytes past m_dataSize are undefined, so an emptied buffer needs no clearing here; the
    // receive pass empties it after nearly every read.
    const uint32_t remaining = m_dataSize - m_processedPos;
    if (remaining != 0) {
        // The ranges may overlap: with 100 bytes held and 30 consumed, 70 bytes move down by 30.
        std::memmove(m_bytes.get(), m_bytes.get() + m_processedPos, remaining);
    }
    m_dataSize = remaining;
    m_processedPos = 0;
}

uint8_t* ZqIpclibLinkBufferUdsPosix::getRemainingDataPtr() const {
    return m_processedPos < m_dataSize ? m_bytes.get() + m_processedPos : nullptr;
}

uint8_t* ZqIpclibLinkBufferUdsPosix::getRemainingBufferPtr() const {
    return m_dataSize < m_bufferSize ? m_bytes.get() + m_dataSize : nullptr;
}

void ZqIpclibLinkBufferUdsPosix::processDataSize(uint32_t size) {
    // Summed in 64 bits, since 10 + 4294967290 would wrap to 4 in 32 bits and pass.
    ZQIPC_ASSERT(static_cast<uint64_t>(m_processedPos) + size <= m_dataSize);
    m_processedPos += size;
}

void ZqIpclibLinkBufferUdsPosix::addDataSize(uint32_t size) {
    ZQIPC_ASSERT(static_cast<uint64_t>(m_dataSize) + size <= m_bufferSize);
    m_dataSize += size;
}

}  // namespace sarvik::ipc
