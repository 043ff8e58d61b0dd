#pragma once
// Test helpers that wait for something to happen on another thread, with a deadline, instead
// of sleeping: a counter of events and a gate that holds workers until the test opens it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>

#include "platform/dispatch/Source.h"

namespace platform::dispatch::testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kPatience = 10s;

class EventCounter {
 public:
  void bump(int by = 1) {
    std::lock_guard guard(mutex_);
    count_ += by;
    changed_.notify_all();
  }
  int count() {
    std::lock_guard guard(mutex_);
    return count_;
  }
  bool waitForAtLeast(int wanted, std::chrono::nanoseconds patience = kPatience) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, patience, [&] { return count_ >= wanted; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class Gate {
 public:
  void open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitOpen(std::chrono::nanoseconds patience = kPatience) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, patience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Polls a condition that no one signals (a thread count, a file state) until it holds.
inline bool eventually(const std::function<bool()>& condition, std::chrono::nanoseconds patience = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Cancels a source and returns once its cancel handler ran, so no handler of it runs any more
// and what its handlers use may go. Replaces the cancel handler; a source cancelled before is
// left alone.
inline bool cancelAndWait(const std::shared_ptr<Source>& source) {
  if (source->isCancelled()) return true;
  auto cancelled = std::make_shared<Gate>();
  source->setCancelHandler([cancelled] { cancelled->open(); });
  source->cancel();
  return cancelled->waitOpen();
}

// Gives events that must not come a fair chance to show up: the reactor and the pool get time
// to deliver anything already on its way. Used only to check that nothing happens.
inline void settle() { std::this_thread::sleep_for(50ms); }

}  // namespace platform::dispatch::testing
