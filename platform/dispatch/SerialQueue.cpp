/*
 * Appends items under the lock and has one drain job at a time take them from the front. draining_
 * stays true from the first submit until a drain finds the list empty, so items never overlap.
 */
#include "platform/dispatch/SerialQueue.h"

namespace platform::dispatch {

namespace {
constexpr int kBatch = 64;
}

void SerialQueue::enqueue(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(work));
  if (draining_) return;
  draining_ = true;
  pool_.submit([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
  for (int i = 0; i < kBatch; ++i) {
    std::function<void()> item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) {
        draining_ = false;
        return;
      }
      item = std::move(items_.front());
      items_.pop_front();
    }
    // Runs unlocked, so the item may enqueue onto this same queue.
    item();
  }
  std::lock_guard lock(mutex_);
  if (items_.empty()) {
    draining_ = false;
    return;
  }
  // With 65 items queued, 64 run above and the last goes to this new job.
  pool_.submit([self = shared_from_this()] { self->drain(); });
}

}  // namespace platform::dispatch
