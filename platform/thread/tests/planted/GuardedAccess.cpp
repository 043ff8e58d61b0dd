// Compiled by the CheckThreadSafety test with clang's -Wthread-safety -Werror: it must pass.
#include "platform/thread/Mutex.h"

struct Counter {
    platform::thread::Mutex mutex;
    int count GUARDED_BY(mutex) = 0;
    void bump() {
        platform::thread::MutexLock lock(mutex);
        bumpLocked();
        lock.unlock();
        lock.lock();
        ++count;
    }
    void bumpLocked() REQUIRES(mutex) { ++count; }
};
