/*
 * Reads a thread's scheduling state from its procfs stat record: of() fetches the text into a
 * stack buffer and fromStatLine() reduces the state letter to a Kind. Failures come back as
 * Unknown rather than as errors.
 */
#include "platform/dispatch/internal/ThreadState.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "platform/procfs/KernelFile.h"
#include "platform/procfs/StatLine.h"

namespace platform::dispatch {

pid_t ThreadState::currentId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

ThreadState::Kind ThreadState::of(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    char line[512];
    const auto text = procfs::readKernelFileInto(path, line, sizeof line);
    if (!text || text->empty())
        return Kind::Unknown;
    return fromStatLine(text->data(), text->size());
}

ThreadState::Kind ThreadState::fromStatLine(const char* line, std::size_t size) {
    const auto stat = procfs::StatLine::parse(std::string_view(line, size));
    // A line that does not parse, or that yields no state letter, becomes '?' and so falls to
    // Unknown.
    switch (stat ? stat->state().value_or('?') : '?') {
        case 'R':
            return Kind::Runnable;
        case 'S':
        case 'D':
        case 'T':
        case 't':
        case 'W':
        case 'P':
        case 'I':
            return Kind::Blocked;
        default:
            return Kind::Unknown;  // zombie or dead: the thread is leaving
    }
}

}  // namespace platform::dispatch
