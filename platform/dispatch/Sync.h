#pragma once
// Runs work on a queue and returns once it has run (the platform's dispatch_sync), for code that
// must read or change state that only the queue's items touch.
//
//   int value = 0;
//   if (std::error_code failed = syncOn(*queue, [&] { value = state_; })) return failed;
//
// Called from an item of that same queue it would wait for itself: it answers
// std::errc::resource_deadlock_would_occur at once and does not run the work. Any thread; the
// caller blocks (worker threads may: the pool grows around blocked workers). A sync onto the
// main queue needs its run loop running on another thread than the caller's.

#include <functional>
#include <system_error>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {

std::error_code syncOn(Queue& queue, const std::function<void()>& work);

}  // namespace platform::dispatch
