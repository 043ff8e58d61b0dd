#include "sarvik/lib/ipc/ipclib/ZqIpcAssert.h"

#include <cstdio>
#include <cstdlib>

namespace sarvik::ipc {

void assertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "ipclib assertion failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace sarvik::ipc
