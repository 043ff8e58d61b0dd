// Context switches of this process so far, every thread, voluntary and forced. The IPC
// benchmarks report them per message: a count of thread hand-offs, which machine load does not
// distort the way it distorts times.
#pragma once

#include <sys/resource.h>

#include <cstdint>

inline int64_t processContextSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}
