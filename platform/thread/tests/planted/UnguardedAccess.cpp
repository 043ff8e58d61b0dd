// Compiled by the CheckThreadSafety test with clang's -Wthread-safety -Werror: it must fail,
// because count is written without its mutex.
#include "platform/thread/Mutex.h"

struct Counter {
    platform::thread::Mutex mutex;
    int count GUARDED_BY(mutex) = 0;
    void bump() { ++count; }
    void bumpLocked() REQUIRES(mutex) { ++count; }
};

void callWithoutTheLock(Counter& counter) {
    counter.bumpLocked();
}
