// Fixed-size byte buffer between a socket and a parser.
//
// The Unix-domain link and the handshake receive into the free space at the end and parse from
// the front; consumed bytes are dropped by moving the rest to the front. The buffer never grows.
//
//   ZqIpclibLinkBufferUdsPosix buffer(8192);
//   ssize_t n = ::recv(fd, buffer.getRemainingBufferPtr(), buffer.getRemainingBufferSize(), 0);
//   buffer.addDataSize(n);
//   while (buffer.getRemainingDataSize() >= 36) { parse(buffer.getRemainingDataPtr()); buffer.processDataSize(36); }
//   buffer.resetProcessedData();
//
// Not thread-safe: each buffer belongs to one link or one handshake.
#pragma once

#include <cstdint>
#include <memory>

namespace sarvik::ipc {

class ZqIpclibLinkBufferUdsPosix {
public:
    explicit ZqIpclibLinkBufferUdsPosix(uint32_t capacity);

    ZqIpclibLinkBufferUdsPosix(const ZqIpclibLinkBufferUdsPosix&) = delete;
    ZqIpclibLinkBufferUdsPosix& operator=(const ZqIpclibLinkBufferUdsPosix&) = delete;

    // Clears every byte and both counters.
    void reset();
    // Drops the consumed bytes, moving the unconsumed ones to the front.
    void resetProcessedData();

    uint32_t getCapacity() const { return m_bufferSize; }
    uint32_t getRemainingDataSize() const { return m_dataSize - m_processedPos; }
    // The first unconsumed byte; null when everything held has been consumed.
    uint8_t* getRemainingDataPtr() const;
    uint32_t getRemainingBufferSize() const { return m_bufferSize - m_dataSize; }
    // The first free byte; null when the buffer is full.
    uint8_t* getRemainingBufferPtr() const;

    // Marks `size` bytes consumed; more than getRemainingDataSize() stops the process.
    void processDataSize(uint32_t size);
    // Marks `size` bytes received into the free space; more than getRemainingBufferSize() stops the process.
    void addDataSize(uint32_t size);

private:
    uint32_t m_bufferSize;
    uint32_t m_dataSize = 0;
    uint32_t m_processedPos = 0;
    std::unique_ptr<uint8_t[]> m_bytes;
};

}  // namespace sarvik::ipc
