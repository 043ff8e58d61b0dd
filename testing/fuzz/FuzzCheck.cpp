/*
 * Writes the place, the broken promise and its condition to stderr, then aborts, so it never
 * returns.
 */
#include "testing/fuzz/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace zv::fuzz {

void CheckFailed(const char* condition, const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", file, line, what, condition);
    std::abort();
}

}  // namespace zv::fuzz
