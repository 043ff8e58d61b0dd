// Linux numbers threads with kernel task ids; gettid() is the calling thread's. The id is
// cached per thread (it is asked for on every log record) and forgotten in a forked child,
// whose only thread has a new id.
#include "platform/thread/ThreadId.h"

#include <unistd.h>
#include <cerrno>

namespace {

thread_local uint64_t t_threadId = 0;

void forgetThreadIdInChild() {
    t_threadId = 0;
}

const bool g_forkHandlerRegistered = [] {
    ::pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild);
    return true;
}();

}  // namespace

int pthread_threadid_np(std::nullptr_t, uint64_t* threadId) {
    if (threadId == nullptr)
        return EINVAL;
    if (t_threadId == 0)
        t_threadId = static_cast<uint64_t>(::gettid());
    *threadId = t_threadId;
    return 0;
}

int pthread_threadid_np(pthread_t thread, uint64_t* threadId) {
    if (!::pthread_equal(thread, ::pthread_self()))
        return ESRCH;
    return pthread_threadid_np(nullptr, threadId);
}
