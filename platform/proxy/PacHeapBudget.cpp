// Counting the interpreter's blocks through a size kept in front of each, and chaining them.
#include "platform/proxy/PacHeapBudget.h"

#include <cstdlib>

namespace platform::proxy {

// Serves the interpreter's allocations from blocks that carry a header, chained in a doubly linked
// list, with m_used holding the sum of headers and contents. allocate and a growing reallocate ask
// fits first; while the cap is enforced, one refusal there makes all later ones fail too. The
// limit is compared by subtraction, after more is known not to exceed it, so nothing wraps: with a
// cap of 1000 and 900 used, a request for 200 tests 900 > 800 and is refused.
bool PacHeapBudget::fits(std::size_t more) noexcept {
    if (!m_enforced)
        return true;
    if (m_refused || more > m_maxBytes || m_used > m_maxBytes - more) {
        m_refused = true;
        return false;
    }
    return true;
}

void PacHeapBudget::link(Header* header) noexcept {
    header->previous = nullptr;
    header->next = m_blocks;
    if (m_blocks != nullptr)
        m_blocks->previous = header;
    m_blocks = header;
}

void PacHeapBudget::unlink(Header* header) noexcept {
    if (header->previous != nullptr)
        header->previous->next = header->next;
    else
        m_blocks = header->next;
    if (header->next != nullptr)
        header->next->previous = header->previous;
}

void* PacHeapBudget::allocate(std::size_t size) noexcept {
    // Checking the bare size first keeps a huge request from wrapping when the header is added.
    if (size > m_maxBytes || !fits(size + sizeof(Header)))
        return nullptr;
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr)
        return nullptr;
    header->size = size;
    link(header);
    m_used += sizeof(Header) + size;
    // The header is aligned for the strictest standard type, so the memory after it is too.
    return header + 1;
}

void* PacHeapBudget::reallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr)
        return allocate(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    Header* header = static_cast<Header*>(block) - 1;
    const std::size_t old = header->size;
    // Only the growth is asked for, as the old size is already counted: going from 100 to 160 asks
    // for 60.
    if (size > old && (size > m_maxBytes || !fits(size - old)))
        return nullptr;
    // realloc may move the block, which would leave its neighbours pointing at freed memory, so it
    // leaves the chain first.
    unlink(header);
    auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
    if (moved == nullptr) {
        link(header);
        // A block that was to shrink is still large enough as it is.
        return size <= old ? block : nullptr;
    }
    moved->size = size;
    link(moved);
    m_used = m_used - old + size;
    return moved + 1;
}

bool PacHeapBudget::grows(const void* block, std::size_t size) const noexcept {
    return block == nullptr ? size > 0 : size > (static_cast<const Header*>(block) - 1)->size;
}

void PacHeapBudget::free(void* block) noexcept {
    if (block == nullptr)
        return;
    Header* header = static_cast<Header*>(block) - 1;
    unlink(header);
    m_used -= sizeof(Header) + header->size;
    std::free(header);
}

void PacHeapBudget::freeAll() noexcept {
    while (m_blocks != nullptr) {
        Header* header = m_blocks;
        // Read before the block is freed, as the link lives inside it.
        m_blocks = header->next;
        std::free(header);
    }
    m_used = 0;
}

}  // namespace platform::proxy
