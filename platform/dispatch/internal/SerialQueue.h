#pragma once
// A queue that runs its items one at a time, in submission order, on the worker pool.
//
// Items wait in the queue's own list; while the list is not empty exactly one drain job runs or
// is due on the pool, which runs a batch and hands the worker back if more remain, so one busy
// serial queue cannot hold a worker forever. A drain that only unhurried items asked for is
// submitted unhurried; an ordinary item that comes before it starts replaces it with an ordinary
// one (the unhurried job then finds itself stale and does nothing). The drain job holds a
// reference to the queue, so the queue outlives its owner until its list is empty. Made through
// makeSerialQueue (Queue.h); thread safe.

#include <cstdint>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/internal/WorkerPool.h"
#include "platform/thread/Mutex.h"

namespace platform::dispatch {

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
public:
    SerialQueue(std::string label, WorkerPool& pool) : Queue(std::move(label)), pool_(pool) {}
    bool isSerial() const override { return true; }

private:
    enum class Drain { None, Due, DueUnhurried, Running };

    void enqueue(JobPtr work, Urgency urgency) override;
    void submitDrainLocked(Urgency urgency) REQUIRES(mutex_);
    void drain(std::uint64_t submission);

    WorkerPool& pool_;
    thread::Mutex mutex_;
    JobList items_ GUARDED_BY(mutex_);
    Drain drain_ GUARDED_BY(mutex_) = Drain::None;
    std::uint64_t drainSubmission_ GUARDED_BY(mutex_) = 0;  // the drain job that counts
};

}  // namespace platform::dispatch
