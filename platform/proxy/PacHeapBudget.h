#pragma once
// The interpreter's allocator for one script run, counting what the heap holds and refusing an
// allocation that would take it past its cap, and every allocation after that one: the script
// then fails with an out-of-memory error of the interpreter, however much it tries to allocate,
// never grows the process past the cap, and does not keep the collector busy near it.
//
//   PacHeapBudget budget(16 * 1024 * 1024);
//   duk_create_heap(alloc, realloc, free, &budget, nullptr);   // each calls the budget
//   budget.enforce(true);    // only where the interpreter turns a refusal into an error
//   ... run the script ...
//   budget.enforce(false);
//   if (budget.refused()) ...   // the script asked for more than the cap
//
// Shrinking a block always succeeds, as the interpreter assumes. Used by the one thread that
// runs the heap. Each block carries its size in front of it, so freeing needs no size, and the
// blocks are chained, so a heap given up on is freed whole without the interpreter's help.

#include <cstddef>

namespace platform::proxy {

class PacHeapBudget {
public:
    explicit PacHeapBudget(std::size_t maxBytes) : m_maxBytes(maxBytes) {}
    ~PacHeapBudget() { freeAll(); }
    PacHeapBudget(const PacHeapBudget&) = delete;
    PacHeapBudget& operator=(const PacHeapBudget&) = delete;

    // As malloc, realloc and free; null when the cap or the system refuses. Reallocating to 0
    // frees the block; a refused reallocation leaves the block as it was.
    void* allocate(std::size_t size) noexcept;
    void* reallocate(void* block, std::size_t size) noexcept;
    void free(void* block) noexcept;
    // Whether reallocating the block (null: none yet) to that size takes more room.
    bool grows(const void* block, std::size_t size) const noexcept;

    // Frees every block held, for a heap that is given up on without being destroyed: its
    // interpreter stopped in the middle of its work and is never used again.
    void freeAll() noexcept;

    // Whether the cap is in force; outside a protected call a refusal would end the process.
    void enforce(bool enforced) noexcept { m_enforced = enforced; }

    // What the blocks now held take, their sizes in front of them included.
    std::size_t usedBytes() const noexcept { return m_used; }
    // Whether an allocation was refused for the cap; all are, from then on.
    bool refused() const noexcept { return m_refused; }

private:
    struct alignas(std::max_align_t) Header {
        std::size_t size;
        Header* previous;
        Header* next;
    };

    bool fits(std::size_t more) noexcept;
    void link(Header* header) noexcept;
    void unlink(Header* header) noexcept;

    const std::size_t m_maxBytes;
    std::size_t m_used = 0;
    bool m_enforced = false;
    bool m_refused = false;
    Header* m_blocks = nullptr;
};

}  // namespace platform::proxy
