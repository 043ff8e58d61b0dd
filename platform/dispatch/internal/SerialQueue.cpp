/*
 * Runs queued items in order through drain jobs on the worker pool. enqueue() submits a drain when
 * none is due or running, or when an ordinary item must replace an unhurried one. The drain state
 * and submission number, both under the mutex, keep two drains from running items at once.
 */
#include "platform/dispatch/internal/SerialQueue.h"

namespace platform::dispatch {

using thread::MutexLock;

namespace {
constexpr int kBatch = 64;
}

void SerialQueue::enqueue(JobPtr work, Urgency urgency) {
    MutexLock lock(mutex_);
    items_.pushBack(std::move(work));
    const bool wantedNow = urgency == Urgency::Normal && drain_ == Drain::DueUnhurried;
    if (drain_ == Drain::None || wantedNow)
        submitDrainLocked(urgency);
}

void SerialQueue::submitDrainLocked(Urgency urgency) {
    drain_ = urgency == Urgency::Normal ? Drain::Due : Drain::DueUnhurried;
    const std::uint64_t submission = ++drainSubmission_;
    pool_.submit([self = shared_from_this(), submission] { self->drain(submission); }, urgency);
}

void SerialQueue::drain(std::uint64_t submission) {
    {
        MutexLock lock(mutex_);
        if (submission != drainSubmission_ || drain_ == Drain::Running)
            return;  // replaced
        drain_ = Drain::Running;
    }
    for (int i = 0; i < kBatch; ++i) {
        JobPtr item;
        {
            MutexLock lock(mutex_);
            if (items_.empty()) {
                drain_ = Drain::None;
                return;
            }
            item = items_.popFront();
        }
        // Runs without the lock, so an item may enqueue more work here.
        item->run();
    }
    MutexLock lock(mutex_);
    if (items_.empty()) {
        drain_ = Drain::None;
        return;
    }
    // With 100 items waiting, the first drain runs 64 and this one the other 36.
    submitDrainLocked(Urgency::Normal);
}

}  // namespace platform::dispatch
