#pragma once
// Makes a pool start `count` workers, all at once, and returns once every one of them is parked:
// a test then knows which workers a submission could wake.

#include <gtest/gtest.h>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/internal/WorkerPool.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"

namespace platform::dispatch::testing {

inline ::testing::AssertionResult parkWorkers(WorkerPool& pool, int count) {
    zv::testing::EventCounter started;
    // A group wait: a worker held there does not count as awake, so the next job gets a worker of
    // its own at once.
    Group hold;
    hold.enter();
    for (int i = 0; i < count; ++i) {
        pool.submit([&] {
            started.Bump();
            hold.wait();
        });
    }
    const bool allStarted = started.WaitForAtLeast(count);
    hold.leave();
    if (!allStarted) {
        return ::testing::AssertionFailure()
               << started.Count() << " of " << count << " jobs started on " << pool.threadCount() << " thread(s)";
    }
    if (!zv::testing::Eventually([&] { return pool.idleCount() == static_cast<std::size_t>(count); })) {
        return ::testing::AssertionFailure() << pool.idleCount() << " of " << pool.threadCount() << " thread(s) parked";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace platform::dispatch::testing
