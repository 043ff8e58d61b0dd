/*
 * Prints a failed condition with its place to stderr and aborts; the second function first swaps
 * the last part of the path.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sarvik::ipc {

void assertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "ipclib assertion failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

void assertionFailedIn(const char* condition, const char* file, const char* fileName, int line) {
    std::string reported(file);
    const auto slash = reported.find_last_of('/');
    // For file a/b.h and fileName c.cpp the report names a/c.cpp; without a slash the whole text
    // is replaced.
    reported.replace(slash == std::string::npos ? 0 : slash + 1, std::string::npos, fileName);
    assertionFailed(condition, reported.c_str(), line);
}

}  // namespace sarvik::ipc
