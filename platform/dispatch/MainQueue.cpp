#include "platform/dispatch/MainQueue.h"

namespace platform::dispatch {

void MainQueue::enqueue(std::function<void()> work) {
  std::lock_guard guard(mutex_);
  items_.push_back(std::move(work));
  changed_.notify_one();
}

bool MainQueue::runPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard guard(mutex_);
    batch.swap(items_);
  }
  for (auto& item : batch) {
    item();
    item = nullptr;  // what the item holds goes before the next one runs
  }
  return !batch.empty();
}

void MainQueue::waitForWork() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [&] { return !items_.empty() || woken_; });
  woken_ = false;
}

void MainQueue::wake() {
  std::lock_guard guard(mutex_);
  woken_ = true;
  changed_.notify_one();
}

}  // namespace platform::dispatch
