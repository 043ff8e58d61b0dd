// Counting the interpreter's blocks through a size kept in front of each.
#include "platform/proxy/PacHeapBudget.h"

#include <cstdlib>

namespace platform::proxy {

bool PacHeapBudget::Fits(std::size_t more) noexcept {
    if (!m_enforced)
        return true;
    if (m_refused || more > m_maxBytes || m_used > m_maxBytes - more) {
        m_refused = true;
        return false;
    }
    return true;
}

void* PacHeapBudget::Allocate(std::size_t size) noexcept {
    if (size > m_maxBytes || !Fits(size + sizeof(Header)))
        return nullptr;
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr)
        return nullptr;
    header->size = size;
    m_used += sizeof(Header) + size;
    return header + 1;
}

void* PacHeapBudget::Reallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr)
        return Allocate(size);
    if (size == 0) {
        Free(block);
        return nullptr;
    }
    Header* header = static_cast<Header*>(block) - 1;
    const std::size_t old = header->size;
    if (size > old && (size > m_maxBytes || !Fits(size - old)))
        return nullptr;
    auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
    if (moved == nullptr)
        // A block that was to shrink is still large enough as it is.
        return size <= old ? block : nullptr;
    moved->size = size;
    m_used = m_used - old + size;
    return moved + 1;
}

bool PacHeapBudget::Grows(const void* block, std::size_t size) const noexcept {
    return block == nullptr ? size > 0 : size > (static_cast<const Header*>(block) - 1)->size;
}

void PacHeapBudget::Free(void* block) noexcept {
    if (block == nullptr)
        return;
    Header* header = static_cast<Header*>(block) - 1;
    m_used -= sizeof(Header) + header->size;
    std::free(header);
}

}  // namespace platform::proxy
