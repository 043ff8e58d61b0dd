/*
 * Swaps the whole list out under the lock and runs it unlocked, so an item may enqueue more
 * without deadlock; that work waits for the next runPending. enqueue and wake both notify the
 * condition that waitForWork sleeps on.
 */
#include "platform/dispatch/MainQueue.h"

namespace platform::dispatch {

using thread::MutexLock;

void MainQueue::enqueue(JobPtr work, Urgency) {
    MutexLock guard(mutex_);
    items_.pushBack(std::move(work));
    changed_.notify_one();
}

bool MainQueue::runPending() {
    JobList batch;
    {
        MutexLock guard(mutex_);
        batch = std::move(items_);
    }
    const bool ran = !batch.empty();
    while (JobPtr item = batch.popFront()) {
        item->run();  // what the item holds goes before the next one runs
    }
    return ran;
}

void MainQueue::waitForWork() {
    MutexLock guard(mutex_);
    changed_.wait(guard.native(), [&]() REQUIRES(mutex_) { return !items_.empty() || woken_; });
    // Cleared even when items ended the wait, so a wake() never carries over to a later one.
    woken_ = false;
}

void MainQueue::wake() {
    MutexLock guard(mutex_);
    woken_ = true;
    changed_.notify_one();
}

}  // namespace platform::dispatch
