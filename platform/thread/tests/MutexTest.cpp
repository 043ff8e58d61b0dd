/*
 * Exercises Mutex and MutexLock with real threads: a condition variable waiting on the lock's
 * native handle, and a lock given up and retaken within one scope.
 */
#include "platform/thread/Mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace {

using platform::thread::Mutex;
using platform::thread::MutexLock;

struct Counter {
    Mutex mutex;
    std::condition_variable changed;
    int count GUARDED_BY(mutex) = 0;
};

TEST(Mutex, ExcludesAndWakesAWaiterOnItsLock) {
    Counter counter;
    std::thread bumper([&] {
        for (int i = 0; i < 1000; ++i) {
            MutexLock lock(counter.mutex);
            ++counter.count;
            counter.changed.notify_all();
        }
    });
    {
        MutexLock lock(counter.mutex);
        // The predicate is tested before the first sleep, so a bumper that has already reached
        // 1000 leaves no wake-up to miss.
        counter.changed.wait(lock.native(), [&]() REQUIRES(counter.mutex) { return counter.count == 1000; });
        EXPECT_EQ(counter.count, 1000);
    }
    bumper.join();
}

TEST(Mutex, AScopeMayGiveTheLockUpAndTakeItBack) {
    Counter counter;
    MutexLock lock(counter.mutex);
    // Without this the other thread would block on the mutex and the join would never return.
    lock.unlock();
    std::thread other([&] {
        MutexLock inner(counter.mutex);
        counter.count = 7;
    });
    other.join();
    lock.lock();
    EXPECT_EQ(counter.count, 7);
    EXPECT_FALSE(counter.mutex.try_lock());
}

}  // namespace
