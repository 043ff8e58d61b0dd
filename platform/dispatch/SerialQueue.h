#pragma once
// A queue that runs its items one at a time, in submission order, on the worker pool.
//
// Items wait in the queue's own list; while the list is not empty exactly one drain job is
// submitted to the pool, which runs a batch and hands the worker back if more remain, so one
// busy serial queue cannot hold a worker forever. The drain job holds a reference to the queue,
// so the queue outlives its owner until its list is empty. Made through makeSerialQueue
// (Queue.h); thread safe.

#include <deque>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform::dispatch {

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  SerialQueue(std::string label, WorkerPool& pool) : Queue(std::move(label)), pool_(pool) {}

 private:
  void enqueue(std::function<void()> work) override;
  void drain();

  WorkerPool& pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool draining_ = false;
};

}  // namespace platform::dispatch
