#pragma once
// A queue whose items may run at the same time: each item goes straight to the worker pool.
// Made through makeConcurrentQueue (Queue.h); thread safe.

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform::dispatch {

class ConcurrentQueue final : public Queue {
 public:
  ConcurrentQueue(std::string label, WorkerPool& pool) : Queue(std::move(label)), pool_(pool) {}

 private:
  void enqueue(std::function<void()> work) override { pool_.submit(std::move(work)); }

  WorkerPool& pool_;
};

}  // namespace platform::dispatch
