#pragma once
// A queue whose items may run at the same time: each item goes straight to the worker pool.
// Made through makeConcurrentQueue (Queue.h); thread safe.

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/internal/WorkerPool.h"

namespace platform::dispatch {

class ConcurrentQueue final : public Queue {
public:
    ConcurrentQueue(std::string label, WorkerPool& pool) : Queue(std::move(label)), pool_(pool) {}
    bool isSerial() const override { return false; }

private:
    void enqueue(JobPtr work, Urgency urgency) override { pool_.submit(std::move(work), urgency); }

    WorkerPool& pool_;
};

}  // namespace platform::dispatch
