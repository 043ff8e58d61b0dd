// Keeps a few freed payload blocks of received large messages for the next ones. Without it each
// large payload freed next to the top of a thread's malloc arena gives its pages back to the
// kernel, and the next message of that size faults them in again (and shoots down the TLBs of
// every thread): ten times the cost of the copy out of the socket.
//
//   std::size_t capacity = 0;
//   uint8_t* block = ZqIpclibPayloadCache::shared().take(size, capacity);  // nullptr: no memory
//   ...
//   ZqIpclibPayloadCache::shared().give(block, capacity);  // kept or freed
//
// Blocks are malloc'ed; sizes from kMinBlock to kMaxBlock are rounded up to a power of two and
// kept per size class, the others are plain malloc and free. Thread-safe; shared() lives for the
// whole process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sarvik::ipc {

class ZqIpclibPayloadCache {
public:
    static constexpr std::size_t kMinBlock = std::size_t{16} << 10;
    static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

    struct Limits {
        // Enough for a burst of 64 KiB payloads that fills the byte budget: a sender may have
        // that many in flight, and every block freed beyond the limit is faulted in again.
        std::size_t blocksPerClass = 64;
        std::size_t keptBytes = std::size_t{4} << 20;
    };

    explicit ZqIpclibPayloadCache(Limits limits);
    ~ZqIpclibPayloadCache();
    ZqIpclibPayloadCache(const ZqIpclibPayloadCache&) = delete;
    ZqIpclibPayloadCache& operator=(const ZqIpclibPayloadCache&) = delete;

    static ZqIpclibPayloadCache& shared();

    // A block of at least `size` bytes, or nullptr when memory is short; `capacity` is what
    // give() needs back.
    uint8_t* take(std::size_t size, std::size_t& capacity);
    void give(uint8_t* block, std::size_t capacity);

    std::size_t keptBytes() const;

private:
    static constexpr std::size_t kClasses = 7;  // 16 KiB ... 1 MiB

    static std::size_t classOf(std::size_t capacity);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::array<std::vector<uint8_t*>, kClasses> m_kept;
    std::size_t m_keptBytes = 0;
};

}  // namespace sarvik::ipc
