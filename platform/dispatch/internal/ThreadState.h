#pragma once
// Whether a thread of this process is blocked in the kernel or only waiting for a processor.
//
// The worker pool grows when every worker is stuck inside a job, but on a busy machine (or a
// process confined to one core) workers that are merely waiting for their turn on a processor
// look just as stuck from the inside. A new thread helps only the first kind; the kernel's view
// of each thread (its state in /proc/self/task/<tid>/stat) tells them apart.
//
//   ThreadState::Kind kind = ThreadState::of(ThreadState::currentId());
//   if (kind == ThreadState::Kind::Runnable) ...  // it will go on once it gets a processor
//
// Stateless; safe from any thread.

#include <sys/types.h>

#include <cstddef>

namespace platform::dispatch {

class ThreadState {
public:
    enum class Kind {
        Runnable,  // running, or ready and waiting for a processor
        Blocked,   // sleeping, in an uninterruptible wait, stopped
        Unknown,   // gone, or the kernel's record could not be read
    };

    // The kernel's id of the calling thread.
    static pid_t currentId();
    // The state of the thread `tid` of this process.
    static Kind of(pid_t tid);
    // The state letter of a stat line ("tid (name) S ..."); the name may hold spaces and ')'.
    static Kind fromStatLine(const char* line, std::size_t size);
};

}  // namespace platform::dispatch
