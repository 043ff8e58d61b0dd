#pragma once
// Makes a pool start `count` workers, all at once, and returns once every one of them is parked:
// a test then knows which workers a submission could wake.

#include "platform/dispatch/WorkerPool.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"

namespace platform::dispatch::testing {

inline bool parkWorkers(WorkerPool& pool, int count) {
  zv::testing::EventCounter started;
  zv::testing::Gate hold;
  for (int i = 0; i < count; ++i) {
    pool.submit([&] {
      started.Bump();
      hold.WaitOpen();
    });
  }
  const bool allStarted = started.WaitForAtLeast(count);
  hold.Open();
  return allStarted && zv::testing::Eventually([&] {
           return pool.idleCount() == static_cast<std::size_t>(count);
         });
}

}  // namespace platform::dispatch::testing
