// Closing a child's inherited descriptors with close_range, one range between each pair of
// kept numbers; kernels without it get one close per number up to the descriptor limit.
// Nothing here allocates or locks, so it is safe between fork and exec.
#include "platform/host/Descriptors.h"

#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform::host {
namespace {

// The smallest listed descriptor at or above from, or INT_MAX.
int nextKept(int from, const int* keep, std::size_t keepCount) {
    int next = INT_MAX;
    for (std::size_t i = 0; i < keepCount; i++) {
        if (keep[i] >= from && keep[i] < next) {
            next = keep[i];
        }
    }
    return next;
}

void closeRange(int first, int last) {
    if (first > last) {
        return;
    }
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) {
        return;
    }
    // Kernels without close_range: one by one, up to the descriptor limit.
    rlimit limit{};
    int top = last;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur - 1 < static_cast<rlim_t>(top)) {
        top = static_cast<int>(limit.rlim_cur - 1);
    }
    for (int fd = first; fd <= top; fd++) {
        close(fd);
    }
}

}  // namespace

void closeDescriptorsExcept(int lowest, const int* keep, std::size_t keepCount) {
    int from = lowest;
    while (from < INT_MAX) {
        const int kept = nextKept(from, keep, keepCount);
        closeRange(from, kept == INT_MAX ? INT_MAX : kept - 1);
        if (kept == INT_MAX) {
            return;
        }
        from = kept + 1;
    }
}

}  // namespace platform::host
