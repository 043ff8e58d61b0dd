#pragma once
// Starts threads with every signal blocked, so that process signals go only to threads that
// take them on purpose (signal sources read them through a descriptor instead).
//
//   std::thread t = startThreadWithSignalsBlocked([] { ... });

#include <csignal>
#include <thread>
#include <utility>

namespace platform::dispatch {

// Blocks every signal in the calling thread for its lifetime, then restores the old mask.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked();
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
  ~AllSignalsBlocked();

 private:
  sigset_t saved_;
};

// A new thread inherits its creator's mask, so it starts with every signal blocked.
template <typename F>
std::thread startThreadWithSignalsBlocked(F&& body) {
  AllSignalsBlocked blocked;
  return std::thread(std::forward<F>(body));
}

}  // namespace platform::dispatch
