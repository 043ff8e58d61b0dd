/*
 * Allocation failure in tests: a size more than any allocator grants, and
 * whether asking for it fails (the sanitizers' allocators abort instead, so
 * those checks are skipped under it).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHugeAllocationsFail = false;
#else
constexpr bool kHugeAllocationsFail = true;
#endif

/* Not a size the compiler knows to be impossible. */
inline size_t
HugeSize()
{
   volatile size_t huge = SIZE_MAX / 2;
   return huge;
}
