/*
 * Hands out payload blocks and takes them back, keeping freed ones in one list per size under a
 * single mutex. The rounded capacity that take reports picks the list again in give, so the caller
 * must return that exact number with the block. m_keptBytes moves with the lists under the same
 * lock, while malloc and free run outside it.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibPayloadCache.h"

#include <bit>
#include <cstdlib>

#include "platform/base/NoDestructor.h"

namespace sarvik::ipc {

ZqIpclibPayloadCache::ZqIpclibPayloadCache(Limits limits) : m_limits(limits) {
    for (auto& kept : m_kept)
        kept.reserve(m_limits.blocksPerClass);
}

ZqIpclibPayloadCache::~ZqIpclibPayloadCache() {
    for (auto& kept : m_kept) {
        for (uint8_t* block : kept)
            std::free(block);
    }
}

ZqIpclibPayloadCache& ZqIpclibPayloadCache::shared() {
    // Never destroyed: messages may still be freed by static destructors at exit.
    static platform::base::NoDestructor<ZqIpclibPayloadCache> cache(Limits{});
    return *cache;
}

std::size_t ZqIpclibPayloadCache::classOf(std::size_t capacity) {
    // 16 KiB is class 0 and 1 MiB class 6, since 2^20 gives 20 - 14. The capacity must be a power
    // of two in that range; another value could pick a wrong list or an index past the array.
    return static_cast<std::size_t>(std::countr_zero(capacity) - std::countr_zero(kMinBlock));
}

uint8_t* ZqIpclibPayloadCache::take(std::size_t size, std::size_t& capacity) {
    if (size < kMinBlock || size > kMaxBlock) {
        capacity = size;
        return static_cast<uint8_t*>(std::malloc(size));
    }
    capacity = std::bit_ceil(size);
    {
        std::lock_guard lock(m_mutex);
        auto& kept = m_kept[classOf(capacity)];
        if (!kept.empty()) {
            uint8_t* block = kept.back();
            kept.pop_back();
            m_keptBytes -= capacity;
            return block;
        }
    }
    return static_cast<uint8_t*>(std::malloc(capacity));
}

void ZqIpclibPayloadCache::give(uint8_t* block, std::size_t capacity) {
    if (block == nullptr)
        return;
    if (capacity >= kMinBlock && capacity <= kMaxBlock && std::has_single_bit(capacity)) {
        std::lock_guard lock(m_mutex);
        auto& kept = m_kept[classOf(capacity)];
        // Both limits must hold: by default 64 blocks of 64 KiB just fill the 4 MiB, while 1 MiB
        // blocks reach the byte limit at four.
        if (kept.size() < m_limits.blocksPerClass && m_keptBytes + capacity <= m_limits.keptBytes) {
            kept.push_back(block);
            m_keptBytes += capacity;
            return;
        }
    }
    std::free(block);
}

std::size_t ZqIpclibPayloadCache::keptBytes() const {
    std::lock_guard lock(m_mutex);
    return m_keptBytes;
}

}  // namespace sarvik::ipc
